/*
 * Carries out the text commands of the MEX function on the one stream kept for the session. run()
 * matches the control word and the argument counts, the readers turn mxArrays into the stream's
 * own field and seed types, and the stream decides whether to accept them. A refusal comes back as
 * a value and is raised here as a host error, while queries build new arrays from the stream's
 * state.
 */
#include "sampler/stream_control.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "host/mex_support.h"
#include "host/stream_host.h"

namespace stream_host {

// Gives the stream's warnings their way out in this host: step_count calls this function without
// knowing about MEX.
void warn(const char* identifier, const char* text) { host::warn(identifier, text); }

}  // namespace stream_host

namespace stream_control {
namespace {

namespace core = mixdraw_stream;

// Shared by the control words and by callers of module_stream(), so a seed set here holds for
// draws made through that reference.
core::stream session_stream;

[[noreturn]] void raise(const core::refusal& r) { host::raise_error(r.identifier, r.message); }

// An accepted call returns a refusal with a null identifier, which tests false and falls through.
void check(const core::refusal& r) {
  if (r) raise(r);
}

// The characters of a text array, NULs included; empty for anything else.
std::string chars_of(const mxArray* array) {
  if (!array || !mxIsChar(array)) return {};
  // mxGetString writes a terminating NUL, so the buffer has one extra place that is dropped
  // afterwards: 'seed' needs 5 and leaves 4.
  std::string text(mxGetNumberOfElements(array) + 1, '\0');
  mxGetString(array, &text[0], static_cast<mwSize>(text.size()));
  text.pop_back();
  return text;
}

bool is_word(const mxArray* array, const char* word) {
  return array && mxIsChar(array) && core::same_word(chars_of(array), word);
}

core::field field_of(const mxArray* array) {
  core::field f;
  // A null array stays kind absent, which restore() takes as a field that an older saved state did
  // not have.
  if (!array) return f;
  if (mxIsChar(array)) {
    f.is = core::field::kind::text;
    f.chars = chars_of(array);
  } else if ((mxIsNumeric(array) || mxIsLogical(array)) && !mxIsComplex(array) && !mxIsSparse(array)) {
    f.is = core::field::kind::real;
    f.logical = mxIsLogical(array);
    // Tells real values from placeholders: a 1 x 4 int32 array becomes four zeros below, and
    // read_philox refuses it because this flag is false.
    f.double_class = mxIsDouble(array);
    const std::size_t count = mxGetNumberOfElements(array);
    // A scalar of any class reads as a double; longer arrays are read only
    // when they are doubles, the one class a longer field may have.
    if (count == 1)
      f.values = {mxGetScalar(array)};
    else if (f.double_class)
      f.values.assign(mxGetPr(array), mxGetPr(array) + count);
    else
      f.values.resize(count);
  } else {
    // Present but unreadable, such as a cell or a complex array. This must differ from absent, or
    // restore() would fill in a default instead of refusing.
    f.is = core::field::kind::other;
  }
  return f;
}

core::saved_fields fields_of(const mxArray* saved) {
  core::saved_fields f;
  f.records = mxGetNumberOfElements(saved);
  // Element 0 may not exist in an empty struct array; restore() refuses on the record count before
  // it looks at a field.
  if (f.records != 1) return f;
  for (auto [name, slot] : {std::pair<const char*, core::field*>{"state", &f.state}, {"clock", &f.clock},
                            {"generator", &f.generator}, {"xorshift", &f.xorshift}, {"philox", &f.philox},
                            {"substream", &f.substream}})
    *slot = field_of(mxGetField(saved, 0, name));
  return f;
}

mxArray* words_array(const std::array<double, 4>& words) {
  mxArray* array = mxCreateDoubleMatrix(1, 4, mxREAL);
  std::copy(words.begin(), words.end(), mxGetPr(array));
  return array;
}

mxArray* saved_state(const core::state& at) {
  constexpr int fields = sizeof core::saved_state_fields / sizeof *core::saved_state_fields;
  mxArray* saved = mxCreateStructMatrix(1, 1, fields, const_cast<const char**>(core::saved_state_fields));
  const std::array<double, 4> philox = core::philox_words(at);
  const bool xorshift = at.chosen == core::generator::xorshift;
  // Repeats the chosen generator's part from its own field below; restore() refuses a struct in
  // which the two disagree.
  mxSetField(saved, 0, "state", xorshift ? mxCreateDoubleScalar(at.xorshift) : words_array(philox));
  mxSetField(saved, 0, "clock", mxCreateLogicalScalar(at.clock));
  mxSetField(saved, 0, "generator", mxCreateString(core::name_of(at.chosen)));
  mxSetField(saved, 0, "xorshift", mxCreateDoubleScalar(at.xorshift));
  // A second array rather than the one made for state, since the struct owns its field values and
  // two fields must not share one.
  mxSetField(saved, 0, "philox", words_array(philox));
  mxSetField(saved, 0, "substream", mxCreateDoubleScalar(at.substream));
  return saved;
}

// A number for the core: a real numeric scalar's value, or NaN, which no
// control accepts.
double number_of(const mxArray* array) {
  return array && host::is_real_numeric_scalar(array) ? mxGetScalar(array) : std::numeric_limits<double>::quiet_NaN();
}

// An integer seed, or a 64-bit key as two words in a real 1 x 2 double array.
core::seed_value seed_of(const mxArray* array) {
  // The row [5 1] gives 5 + 2^32 = 4294967301. A 2 x 1 column fails this test, is no scalar
  // either, and ends as an invalid seed.
  if (host::is_real_full_double(array) && mxGetNumberOfDimensions(array) == 2 && mxGetDimensions(array)[0] == 1 &&
      mxGetDimensions(array)[1] == 2)
    return core::seed_from_words(mxGetPr(array)[0], mxGetPr(array)[1]);
  return core::seed_from_number(number_of(array));
}

void seed(int nrhs, const mxArray* prhs[]) {
  const mxArray* argument = prhs[1];
  if (nrhs == 4) {
    if (!is_word(prhs[2], "substream")) raise(core::substream_usage);
    return check(session_stream.seed(seed_of(argument), number_of(prhs[3])));
  }
  // Other text is not caught here: it is no struct, reads as NaN in seed_of() and is refused with
  // the usage message.
  if (is_word(argument, "shuffle")) return session_stream.shuffle();
  if (mxIsStruct(argument)) return check(session_stream.restore(fields_of(argument)));
  check(session_stream.seed(seed_of(argument)));
}

}  // namespace

mixdraw_stream::stream& module_stream() { return session_stream; }

// Looks at the type alone, so a misspelt word still goes to run(), which names the valid ones.
// run() reads prhs[0] unchecked and relies on this test.
bool is_control_call(int nrhs, const mxArray* prhs[]) { return nrhs > 0 && mxIsChar(prhs[0]); }

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const mxArray* word = prhs[0];
  const mxArray* argument = nrhs > 1 ? prhs[1] : nullptr;
  if (is_word(word, "seed") || is_word(word, "state")) {
    // nlhs may be 0: MEX lets plhs[0] be set even then, and the value shows as ans.
    if (is_word(word, "state") && nrhs == 1 && nlhs <= 1) {
      plhs[0] = host::created_array([] { return saved_state(session_stream.current()); });
      return;
    }
    // Three inputs, as in 'seed', s, 'substream' without j, fall through to the usage error.
    if (is_word(word, "seed") && (nrhs == 2 || nrhs == 4) && nlhs == 0) return seed(nrhs, prhs);
    raise(core::usage);
  }
  if (is_word(word, "laststate")) {
    if (nrhs != 1 || nlhs > 1) raise(core::last_state_usage);
    plhs[0] = host::created_array([] { return saved_state(session_stream.last_start()); });
    return;
  }
  if (is_word(word, "generator")) {
    if (nrhs == 1 && nlhs <= 1) {
      plhs[0] = host::created_array([] { return mxCreateString(core::name_of(session_stream.chosen())); });
    } else if (nrhs == 2 && nlhs == 0 && mxIsChar(argument)) {
      // Switches the generator without touching either one's state or the clock flag; an unknown
      // name gets the same refusal as a wrong call.
      check(session_stream.choose(chars_of(argument)));
    } else {
      raise(core::generator_usage);
    }
    return;
  }
  // A count that is no real scalar arrives as NaN, fails the range test in choose_threads() and
  // leaves the old count in place.
  if (is_word(word, "threads")) {
    if (nrhs == 1 && nlhs <= 1)
      plhs[0] = host::created_array([] { return mxCreateDoubleScalar(session_stream.threads()); });
    else if (nrhs == 2 && nlhs == 0)
      check(session_stream.choose_threads(number_of(argument)));
    else
      raise(core::threads_usage);
    return;
  }
  raise(core::unknown_control);
}

}  // namespace stream_control
