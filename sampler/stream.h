// mixdraw's random stream, whatever the host: the generator chosen, the clock
// flag, both generators' states, seeding, saving and restoring, the draw from
// the chosen generator, and the stream's warnings (through host/stream_host.h).
// Refusals are returned, with identifier and text, for the host to raise; a
// refused call changes nothing. The stream is module-wide, like the xorshift
// state it holds.
//
// A saved state is a record of named fields (an Octave struct, a Python
// dict), saved_state_fields in order:
//   state      the chosen generator's part, as mixlpt 0.2.0 saved it: the
//              xorshift state, or the Philox words below
//   clock      whether the clock (or, for Philox, the system's entropy) is
//              mixed in
//   generator  'xorshift' or 'philox'
//   xorshift   the xorshift state, 0 to 2^32 - 1
//   philox     [key_low key_high position_low position_high]: the 64-bit
//              key and the next word's position in the substream
//   substream  the Philox substream, 0 to 2^31 - 1
// Restoring reads state, clock and generator as 0.2.0 did (no generator:
// xorshift) and takes the other generator's part from its own field. Where a
// field is absent, as in states saved by 0.1.0 (state, clock) and 0.2.0
// (state, clock, generator): substream 0; an xorshift state X has the Philox
// key [X 1] at position 0 (a key no seed gives); Philox words [k1 k2 ...]
// have the xorshift state of seed k1 XOR k2 (of seed 1 when that is 0).
#ifndef SAMPLER_STREAM_H
#define SAMPLER_STREAM_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sampler/draw.h"
#include "sampler/philox.h"

namespace mixdraw_stream {

enum class generator { xorshift, philox };
const char* name_of(generator g);

// The whole stream, as a saved state holds it.
struct state {
  generator chosen = generator::xorshift;
  bool clock = true;
  std::uint32_t xorshift = 0;
  sampler::philox_key key{0, 0};
  std::uint64_t position = 0;  // the next word of the substream's main stream
  std::uint32_t substream = 0;
};

constexpr const char* saved_state_fields[] = {"state", "clock", "generator", "xorshift", "philox", "substream"};
// The philox field: the key's words, then the position's low and high words.
std::array<double, 4> philox_words(const state& s);

struct refusal {
  const char* identifier = nullptr;  // null: accepted
  const char* message = nullptr;
  explicit operator bool() const { return identifier != nullptr; }
};
extern const refusal usage, last_state_usage, zero_seed, saved_state, substream_usage, generator_usage, threads_usage,
    unknown_control;

// One field of a saved state as the host found it.
struct field {
  enum class kind { absent, text, real, other } is = kind::absent;  // real: a real, full numeric or logical array
  bool logical = false;
  bool double_class = false;
  std::vector<double> values;  // real: every element
  std::string chars;           // text
};
struct saved_fields {
  std::size_t records = 1;  // a struct array of another size is no saved state
  field state, clock, generator, xorshift, philox, substream;
};

// Whether `text` is `word` in any case ('seed', 'Seed', 'SEED').
bool same_word(const std::string& text, const char* word);

// A seed as the host read it: an integer from 1 to 2^32 - 1, or a 64-bit
// Philox key given as its two words [low high]; 0 is refused.
struct seed_value {
  bool valid = false;  // false: no seed at all (the host's input was none)
  std::uint64_t value = 0;
};
seed_value seed_from_number(double value);
seed_value seed_from_words(double low, double high);

// mixdraw('seed', s) seeds both generators, at position 0 of substream 0 and
// with the clock off: the Philox key [low high] of s, and the xorshift state
// seed_state(low XOR high) (of seed 1 when that is 0), so that s below 2^32
// gives the key [s 0] and the state seed_state(s). Refused: no seed (usage),
// 0 (zero_seed).
refusal seed(seed_value s);
// mixdraw('seed', s, 'substream', j): the same, at Philox substream j.
refusal seed(seed_value s, double substream);
// mixdraw('seed', 'shuffle'): the clock is mixed in on every call again.
void shuffle();
refusal restore(const saved_fields& saved);
// mixdraw('state'): where the stream stands.
state current();
// mixdraw('laststate'): where the latest draw started, the clock (or
// entropy) mixed in already and then turned off, so that restoring it
// replays the draw; before the first draw, current().
state last_start();

generator chosen();
refusal choose(const std::string& name);
int threads();
refusal choose_threads(double count);

// Mixes the clock in if it is on (an unseeded Philox stream takes a key from
// the system's entropy instead, at its first draw), draws from the chosen
// generator (Philox on several threads when the draw is large), records
// where the draw started, and warns when the xorshift stream repeats or runs
// into another seed's. Throws sampler::scratch_exhausted, with the stream
// where it was, when a thread's scratch could not be allocated.
void draw(const sampler::draw_request& request);

// A stream apart from the module's, for hosts that keep several: it holds
// everything the module's stream holds (the xorshift generator's state among
// it), starting as the module's does at load. The calls above act on the
// module's stream; exchange() swaps this one in, and again back, so a host
// serialises its streams' calls between the two exchanges.
class separate_stream {
 public:
  separate_stream();
  ~separate_stream();
  separate_stream(const separate_stream&) = delete;
  separate_stream& operator=(const separate_stream&) = delete;

  void exchange();

 private:
  struct whole;
  std::unique_ptr<whole> held_;
};

}  // namespace mixdraw_stream

#endif
