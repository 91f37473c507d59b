// mixdraw's random stream, whatever the host: the generator chosen, the clock
// flag, both generators' states, seeding, saving and restoring, the draw from
// the chosen generator, and the stream's warnings (through host/stream_host.h).
// Refusals are returned, with identifier and text, for the host to raise; a
// refused call changes nothing. A stream is a value: each host keeps its own
// (the MEX module one for the session, Python one per Stream object), and
// streams draw on different threads at once; one stream's calls must not
// overlap.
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
// key [X 1] at position 0 (the key of the seed [X 1], X + 2^32); Philox words
// [k1 k2 ...] have the xorshift state of seed k1 XOR k2 (of seed 1 when that
// is 0). The clock must be 0 or 1 (false or true): any other value would
// silently make a restored stream unseeded.
#ifndef SAMPLER_STREAM_H
#define SAMPLER_STREAM_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sampler/draw.h"
#include "sampler/generator.h"
#include "sampler/philox.h"
#include "sampler/step_count.h"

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
    unknown_control, stream_exhausted;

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

// Main-stream words a draw of these counts reads: 1 + d for each sample.
std::uint64_t words_of(std::int64_t d, std::int64_t M, std::int64_t N, std::int64_t c, std::int64_t e);

class stream {
 public:
  // As the module's stream is at load: xorshift, state 0, clock on.
  stream();

  // mixdraw('seed', s) seeds both generators, at position 0 of substream 0
  // and with the clock off: the Philox key [low high] of s, and the xorshift
  // state seed_state(low XOR high) (of seed 1 when that is 0), so that s
  // below 2^32 gives the key [s 0] and the state seed_state(s). Refused: no
  // seed (usage), 0 (zero_seed).
  refusal seed(seed_value s);
  // mixdraw('seed', s, 'substream', j): the same, at Philox substream j.
  refusal seed(seed_value s, double substream);
  // mixdraw('seed', 'shuffle'): the clock is mixed in on every call again.
  void shuffle();
  refusal restore(const saved_fields& saved);
  // mixdraw('state'): where the stream stands.
  state current() const;
  // mixdraw('laststate'): where the latest draw started, the clock (or
  // entropy) mixed in already and then turned off, so that restoring it
  // replays the draw; before the first draw, current().
  state last_start() const;

  generator chosen() const { return at_.chosen; }
  refusal choose(const std::string& name);
  int threads() const { return threads_; }
  refusal choose_threads(double count);

  // While the clock is on, the Philox key is taken from the system's entropy
  // at the first draw (and after each 'shuffle'). take_key() takes it now;
  // keep_key() makes the key the stream holds its own, as a copy of a stream
  // that had taken its key continues with it.
  bool key_due() const { return at_.clock && key_due_; }
  void take_key();
  void keep_key() { key_due_ = false; }

  // Refused (stream_exhausted) when the chosen generator is Philox and a
  // draw of `words` words would run past the substream's last position,
  // 2^64 - 1: the position would wrap and the draw repeat the substream's
  // start.
  refusal room_for(std::uint64_t words) const;

  // Mixes the clock in if it is on (an unseeded Philox stream takes its key
  // from the system's entropy instead), draws from the chosen generator
  // (Philox on several threads when the draw is large), records where the
  // draw started, and warns when the xorshift stream repeats or runs into
  // another seed's. Refuses, changing nothing, what room_for refuses. Throws
  // sampler::scratch_exhausted, with the stream where it was, when a
  // thread's scratch could not be allocated.
  refusal draw(const sampler::draw_request& request);

 private:
  void start_at_seed(std::uint64_t value, std::uint32_t substream);
  std::uint32_t xorshift_with_clock() const;

  state at_;  // at_.xorshift is unused: generator_.jsr holds it
  sampler::xorshift_generator generator_;
  // While the clock is on, the Philox key still to be taken from entropy.
  bool key_due_ = true;
  int threads_;
  state last_start_;
  bool drawn_ = false;  // whether last_start_ holds a draw's start yet
  sampler::step_count steps_;
};

}  // namespace mixdraw_stream

#endif
