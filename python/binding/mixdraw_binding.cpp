// mixlpt._core.Stream: the Python entries of the mixture sampler, over the
// same checks (sampler/input_check.h), request (sampler/draw_buffers.h),
// stream and warnings as the Octave entry. The Python layer
// (mixlpt/_mixdraw.py) describes each input in Octave's column-major terms;
// the outputs are numpy arrays created here, in the same bytes as Octave's,
// and filled by the draw with the GIL released.
#include "python/binding/mixdraw_binding.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#ifndef _WIN32
#include <pthread.h>
#endif

#include <cstdint>
#include <limits>
#include <memory>
#include <algorithm>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "python/binding/python_host.h"
#include "python/binding/without_gil.h"
#include "sampler/draw_buffers.h"
#include "sampler/input_check.h"
#include "sampler/input_warnings.h"
#include "sampler/stream.h"

namespace py = pybind11;

namespace {

using namespace mixdraw_entry;
using input_array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// One input as numpy holds it, described in Octave's column-major terms for
// the shared checks: a C-order array of shape (Dk, ..., D1) holds the bytes
// of Octave's D1 x ... x Dk (the shape table in mixlpt/_mixdraw.py).
struct described_input {
  Argument argument;
  std::vector<std::int64_t> dims;
  input_array data;
  std::vector<py::ssize_t> shape;  // numpy's, as read (after the 1-D rule); empty for None or a non-array
  bool is_array = false;
};

std::int64_t listed_dimension(const void* dims, std::int64_t k) {
  return (*static_cast<const std::vector<std::int64_t>*>(dims))[static_cast<std::size_t>(k)];
}

Argument describe(const void* inputs, int k) {
  return (*static_cast<const std::vector<described_input>*>(inputs))[static_cast<std::size_t>(k)].argument;
}

enum class input_kind { count, mu, sigma, p };

// Octave's dimensions of an input of this numpy shape: reversed, with the
// singleton axes mu (d x 1 x M ...) and p (1 x 1 x M ...) take and numpy's
// do not, and Octave's trailing singletons beyond the second dropped.
std::vector<std::int64_t> octave_dims(input_kind kind, const std::vector<py::ssize_t>& shape) {
  std::vector<std::int64_t> dims;
  const std::size_t n = shape.size();
  if (n == 0) {
    dims = {1, 1};
  } else if (kind == input_kind::mu) {
    dims = {shape[n - 1], 1};
    if (n > 1)
      for (std::size_t k = n - 1; k-- > 0;) dims.push_back(shape[k]);
  } else if (kind == input_kind::p) {
    dims = {1, 1};
    for (std::size_t k = n; k-- > 0;) dims.push_back(shape[k]);
  } else {
    for (std::size_t k = n; k-- > 0;) dims.push_back(shape[k]);
    if (n == 1) dims.push_back(1);
  }
  while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
  return dims;
}

// Sets up the argument's pointers once the input's place is fixed.
void point(described_input& in) {
  in.argument.ndims = static_cast<std::int64_t>(in.dims.size());
  in.argument.array = &in.dims;
  in.argument.dimension = listed_dimension;
}

described_input describe_value(input_kind kind, const py::handle& value) {
  described_input in;
  Argument& a = in.argument;
  if (value.is_none()) {  // Octave's []
    a.real_full_double = true;
    in.dims = {0, 0};
    return in;
  }
  // A plain Python number for N or an extra size: the one value is all the
  // checks read.
  if (kind == input_kind::count && !PyBool_Check(value.ptr()) && (PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr()))) {
    a.real_full_double = a.real_numeric_scalar = true;
    a.scalar = PyFloat_AsDouble(value.ptr());
    a.held = 1;
    in.dims = {1, 1};
    return in;
  }
  py::array array = py::array::ensure(value);
  const char type = array ? array.dtype().kind() : 0;
  if (type != 'i' && type != 'u' && type != 'f') {
    PyErr_Clear();
    in.dims = {1, 1};  // neither real numeric nor real double: the class checks refuse it
    return in;
  }
  in.is_array = true;
  in.shape.assign(array.shape(), array.shape() + array.ndim());
  in.data = input_array::ensure(array);
  a.real_full_double = true;
  a.data = in.data.data();
  a.held = static_cast<std::int64_t>(in.data.size());
  a.real_numeric_scalar = a.held == 1;
  if (a.real_numeric_scalar) a.scalar = a.data[0];
  in.dims = octave_dims(kind, in.shape);
  return in;
}

// The same values read as another numpy shape of as many elements.
void reshape(described_input& in, input_kind kind, std::vector<py::ssize_t> shape) {
  in.shape = std::move(shape);
  in.dims = octave_dims(kind, in.shape);
}

std::string shape_text(const std::vector<py::ssize_t>& shape) {
  std::string text = "(";
  for (std::size_t k = 0; k < shape.size(); ++k) text += (k ? ", " : "") + std::to_string(shape[k]);
  return text + (shape.size() == 1 ? ",)" : ")");
}

// mu of shape (M,), M >= 2, read as M one-dimensional components when sigma
// says d = 1 ((M, 1, 1) or (M, 1)), or when p gives M weights and sigma holds
// M variances (M,) or is left out (then unit variances); mu with M weights
// and an (M, M) sigma is refused as ambiguous. Otherwise mu of shape (d,) is
// one mean. Python's own rule: Octave has no 1-D spelling.
void read_one_dimensional(std::vector<described_input>& in, bool sigma_left_out) {
  if (in.size() <= IN_MU || !in[IN_MU].is_array || in[IN_MU].shape.size() != 1 || in[IN_MU].shape[0] < 2) return;
  const py::ssize_t m = in[IN_MU].shape[0];
  const auto shape_of = [&](int k) { return static_cast<int>(in.size()) > k ? in[k].shape : std::vector<py::ssize_t>{}; };
  const std::vector<py::ssize_t> sigma = shape_of(IN_SIGMA), p = shape_of(IN_P);
  const bool weights_for_each = p == std::vector<py::ssize_t>{m};
  const bool says_d_is_1 = sigma == std::vector<py::ssize_t>{m, 1, 1} || sigma == std::vector<py::ssize_t>{m, 1};
  if (weights_for_each && sigma == std::vector<py::ssize_t>{m, m}) {
    const std::string count = std::to_string(m);
    python_host::raise("mixdraw:muShape",
                       ("mu of shape (" + count + ",) is ambiguous with " + count + " weights and sigma of shape (" +
                        count + ", " + count + "): give mu as (1, " + count + ") and p as one weight for one " + count +
                        "-dimensional component, or sigma as (" + count + ",) variances for " + count +
                        " one-dimensional components")
                           .c_str());
  }
  const bool sigma_variances = sigma == std::vector<py::ssize_t>{m};
  if (!(says_d_is_1 || (weights_for_each && (sigma_left_out || sigma_variances)))) return;
  reshape(in[IN_MU], input_kind::mu, {m, 1});
  if (sigma_left_out) {
    in[IN_SIGMA] = describe_value(input_kind::sigma, py::array_t<double>({m, py::ssize_t{1}, py::ssize_t{1}}));
    std::fill_n(in[IN_SIGMA].data.mutable_data(), m, 1.0);
  } else {
    reshape(in[IN_SIGMA], input_kind::sigma, {m, 1, 1});
  }
}

// A shape error in numpy's terms: the shape received and those expected.
[[noreturn]] void raise_shape_error(const Failure& failure, const std::vector<described_input>& in) {
  const std::vector<py::ssize_t> mu = in.size() > IN_MU && in[IN_MU].is_array ? in[IN_MU].shape : std::vector<py::ssize_t>{1};
  const std::string d = std::to_string(mu.empty() ? 1 : mu.back());
  const std::string m = std::to_string(mu.size() >= 2 ? mu[mu.size() - 2] : 1);
  const std::string reason = std::string(failure.identifier).substr(sizeof "mixdraw:" - 1);
  const int place = reason == "muShape" ? IN_MU : reason == "sigmaShape" ? IN_SIGMA : IN_P;
  const char* const names[] = {"N", "mu", "sigma", "p"};
  const std::string expected =
      place == IN_MU    ? "(d,), (M, d) or (nl, ..., n1, M, d) with M >= 1"
      : place == IN_SIGMA ? "(d, d), (M, d, d) or (nl, ..., n1, M, d, d) blocks, or variances (M, 1, d) or (d,), with d = " +
                              d + " from mu and M blocks for every mixture (or one set for the grid)"
                          : "(M,) or (nl, ..., n1, M) with M = " + m + " from mu, or None";
  const described_input& given = in[static_cast<std::size_t>(place)];
  python_host::raise(failure.identifier, (std::string(names[place]) + " has shape " +
                                          (given.is_array ? shape_text(given.shape) : "None") + "; expected " + expected)
                                             .c_str());
}

bool is_shape_failure(const Failure& f) {
  const std::string id = f.identifier;
  return id == "mixdraw:muShape" || id == "mixdraw:sigmaShape" || id == "mixdraw:pShape";
}

// Every input described before any is pointed to: the vector never grows
// after.
std::vector<described_input> read_inputs(const py::list& given, bool sigma_left_out) {
  const input_kind kinds[] = {input_kind::count, input_kind::mu, input_kind::sigma, input_kind::p};
  std::vector<described_input> inputs;
  inputs.reserve(given.size());
  for (std::size_t k = 0; k < given.size(); ++k)
    inputs.push_back(describe_value(k < 4 ? kinds[k] : input_kind::count, given[k]));
  read_one_dimensional(inputs, sigma_left_out);
  for (described_input& in : inputs) point(in);
  return inputs;
}

// The draw's copies, defaults and scratch, freed when the call ends however
// it ends; std::bad_alloc when memory runs out, which the call raises as
// mixdraw:outOfMemory.
using owned_buffers = std::vector<std::unique_ptr<double[]>>;
double* allocate(void* owner, std::int64_t count) {
  auto& buffers = *static_cast<owned_buffers*>(owner);
  std::unique_ptr<double[]> buffer(new double[static_cast<std::size_t>(count)]);
  buffers.push_back(std::move(buffer));  // should the list not grow, the buffer is freed all the same
  return buffers.back().get();
}

// Octave's d x N x n1 x ... x nl x e1 x ... reversed, with the caller's own
// grid axes (mu's axes before the last two, which may keep singletons Octave
// drops) for n1 ... nl: the component numbers' shape; the samples' adds d.
std::vector<py::ssize_t> numbers_shape(const Inputs& inputs, const Layout& layout, const described_input& mu) {
  const std::int64_t ndims = output_ndims(layout);
  const std::int64_t grid_dims = layout.mu_ndims > 3 ? layout.mu_ndims - 3 : 0;
  std::vector<py::ssize_t> shape;
  for (std::int64_t k = ndims - 1; k >= 2 + grid_dims; --k)
    shape.push_back(static_cast<py::ssize_t>(output_dimension(inputs, layout, k)));
  if (mu.shape.size() > 2) shape.insert(shape.end(), mu.shape.begin(), mu.shape.end() - 2);
  shape.push_back(static_cast<py::ssize_t>(layout.N));
  return shape;
}

// A Stream as Python holds it: a stream value of its own. Its calls are
// serialised by its own lock, so different Streams draw at once on
// different threads. A call works on a copy of the stream and commits it at
// the end: a fork (which may come while another thread draws) waits only for
// commits, never for a draw, and the child finds every stream as its last
// completed call left it, with its locks free (see fork_handlers).
class stream_handle {
 public:
  stream_handle() {
    std::lock_guard<std::mutex> lock(registry_lock());
    registry().insert(this);
  }
  ~stream_handle() {
    std::lock_guard<std::mutex> lock(registry_lock());
    registry().erase(this);
  }
  stream_handle(const stream_handle&) = delete;
  stream_handle& operator=(const stream_handle&) = delete;

  // call(stream) on this stream, with the GIL released; the stream changes
  // only if call returns.
  template <typename Call>
  auto with(Call call) {
    return python_binding::without_gil([&] {
      std::lock_guard<std::mutex> serialised(call_lock_);
      mixdraw_stream::stream working = committed();
      auto result = call(working);
      std::lock_guard<std::mutex> lock(commit_lock_);
      committed_ = working;
      return result;
    });
  }
  // A read of the stream as it stands.
  template <typename Read>
  auto read(Read what) const {
    const mixdraw_stream::stream now = committed();
    return what(now);
  }

  // pthread_atfork's three handlers, over every stream there is.
  static void before_fork() {
    registry_lock().lock();
    for (stream_handle* handle : registry()) handle->commit_lock_.lock();
  }
  static void after_fork_in_parent() {
    for (stream_handle* handle : registry()) handle->commit_lock_.unlock();
    registry_lock().unlock();
  }
  static void after_fork_in_child() {
    for (stream_handle* handle : registry()) {
      // The thread that held this lock, if any, exists only in the parent:
      // the child starts it afresh. std::mutex is a plain pthread mutex,
      // which may be set up again in place.
      new (&handle->call_lock_) std::mutex;
      handle->commit_lock_.unlock();
    }
    registry_lock().unlock();
  }

 private:
  mixdraw_stream::stream committed() const {
    std::lock_guard<std::mutex> lock(commit_lock_);
    return committed_;
  }
  static std::mutex& registry_lock() {
    static std::mutex* const lock = new std::mutex;  // never destroyed: streams may outlive static destruction
    return *lock;
  }
  static std::set<stream_handle*>& registry() {
    static auto* const handles = new std::set<stream_handle*>;
    return *handles;
  }

  mixdraw_stream::stream committed_;
  std::mutex call_lock_;            // one call of this stream at a time, draws included
  mutable std::mutex commit_lock_;  // held only while committed_ is copied
};

[[noreturn]] void raise(const mixdraw_stream::refusal& r) { python_host::raise(r.identifier, r.message); }

// Runs a control call of the core on the stream, raising its refusal; the
// warnings it gave, as (identifier, text) pairs.
template <typename Control>
py::list control(stream_handle& stream, Control call) {
  python_host::warning_collector warnings;
  const mixdraw_stream::refusal refused = stream.with(call);
  if (refused) raise(refused);
  return warnings.given();
}

py::list philox_list(const mixdraw_stream::state& at) {
  py::list words;
  for (double word : mixdraw_stream::philox_words(at)) words.append(static_cast<std::uint64_t>(word));
  return words;
}

// A saved state as a dict with the fields of Octave's struct
// (mixdraw_stream::saved_state_fields), JSON-ready.
py::dict saved_state(const mixdraw_stream::state& at) {
  py::dict saved;
  const bool xorshift = at.chosen == mixdraw_stream::generator::xorshift;
  saved["state"] = xorshift ? py::object(py::int_(at.xorshift)) : py::object(philox_list(at));
  saved["clock"] = at.clock;
  saved["generator"] = mixdraw_stream::name_of(at.chosen);
  saved["xorshift"] = at.xorshift;
  saved["philox"] = philox_list(at);
  saved["substream"] = at.substream;
  return saved;
}

// One field of a saved dict, as the core reads a host's: text, a real
// number or list of numbers (booleans as logical), or something else.
mixdraw_stream::field field_of(const py::dict& saved, const char* name) {
  using kind = mixdraw_stream::field::kind;
  mixdraw_stream::field f;
  if (!saved.contains(name)) return f;
  const py::object value = saved[name];
  if (py::isinstance<py::str>(value)) {
    f.is = kind::text;
    f.chars = value.cast<std::string>();
    return f;
  }
  const py::array array = py::module_::import("numpy").attr("asarray")(value);
  const char type = array.dtype().kind();
  // A saved state's fields are numbers or flat lists of them: a nested list
  // such as [[1]] is none of its fields.
  if ((type != 'b' && type != 'i' && type != 'u' && type != 'f') || array.ndim() > 1) {
    f.is = kind::other;
    return f;
  }
  f.is = kind::real;
  f.logical = type == 'b';
  f.double_class = !f.logical;  // Python's numbers (and JSON's) stand for Octave's doubles
  const auto values = input_array::ensure(array);
  f.values.assign(values.data(), values.data() + values.size());
  return f;
}

mixdraw_stream::saved_fields fields_of(const py::dict& saved) {
  mixdraw_stream::saved_fields f;
  for (auto [name, slot] : {std::pair<const char*, mixdraw_stream::field*>{"state", &f.state}, {"clock", &f.clock},
                            {"generator", &f.generator}, {"xorshift", &f.xorshift}, {"philox", &f.philox},
                            {"substream", &f.substream}})
    *slot = field_of(saved, name);
  return f;
}

// A number for the core: a real number's value, or NaN, which no control
// accepts.
double number_of(const py::object& value) {
  if (py::isinstance<py::bool_>(value) || !(py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value) ||
                                            py::hasattr(value, "__index__") || py::hasattr(value, "__float__")))
    return std::numeric_limits<double>::quiet_NaN();
  return value.cast<double>();
}

// An integer seed, or a 64-bit key as two words [low, high].
mixdraw_stream::seed_value seed_of(const py::object& value) {
  if (py::isinstance<py::sequence>(value) && !py::isinstance<py::str>(value) && py::len(value) == 2) {
    const py::sequence words = value;
    return mixdraw_stream::seed_from_words(number_of(words[0]), number_of(words[1]));
  }
  return mixdraw_stream::seed_from_number(number_of(value));
}

py::list seed(stream_handle& stream, const py::object& value, const py::object& substream) {
  if (py::isinstance<py::str>(value)) {
    if (!substream.is_none() || !mixdraw_stream::same_word(value.cast<std::string>(), "shuffle"))
      raise(mixdraw_stream::usage);
    return control(stream, [](mixdraw_stream::stream& s) {
      s.shuffle();
      return mixdraw_stream::refusal{};
    });
  }
  const mixdraw_stream::seed_value seed_value = seed_of(value);
  if (substream.is_none()) return control(stream, [=](mixdraw_stream::stream& s) { return s.seed(seed_value); });
  const double substream_value = number_of(substream);
  return control(stream, [=](mixdraw_stream::stream& s) { return s.seed(seed_value, substream_value); });
}

// Component numbers as numpy indexes them: 0-based np.intp.
void store_indices(const double* numbers, py::ssize_t count, py::ssize_t* indices) {
  for (py::ssize_t k = 0; k < count; ++k) indices[k] = static_cast<py::ssize_t>(numbers[k]) - 1;
}

py::tuple draw(stream_handle& stream, const py::list& given, bool sigma_left_out, bool want_components) {
  const std::vector<described_input> held = read_inputs(given, sigma_left_out);
  const Inputs inputs{static_cast<int>(held.size()), &held, describe};
  Layout layout;
  python_host::warning_collector warnings;
  // The size received, which the checks warn of first in Octave, is in the
  // message here.
  if (const Failure* failure = check(inputs, layout)) {
    if (is_shape_failure(*failure)) raise_shape_error(*failure, held);
    raise({failure->identifier, failure->message});
  }

  std::vector<py::ssize_t> shape = numbers_shape(inputs, layout, held.size() > IN_MU ? held[IN_MU] : described_input{});
  py::array_t<py::ssize_t> components = want_components ? py::array_t<py::ssize_t>(shape) : py::array_t<py::ssize_t>();
  shape.push_back(static_cast<py::ssize_t>(layout.d));
  py::array_t<double> samples(shape);
  owned_buffers buffers;
  sampler::draw_request request;
  try {
    request = prepare(layout, {&buffers, allocate});
    // The draw writes the component numbers as doubles; store_indices turns them into indexes.
    if (want_components) request.components = allocate(&buffers, components.size());
  } catch (const std::bad_alloc&) {
    raise({out_of_memory.identifier, out_of_memory.message});
  }
  request.samples = samples.mutable_data();
  py::ssize_t* const indices = want_components ? components.mutable_data() : nullptr;

  const mixdraw_stream::refusal refused = stream.with([&](mixdraw_stream::stream& s) {
    mixdraw_stream::refusal r;
    try {
      r = s.draw(request);
    } catch (const sampler::scratch_exhausted&) {  // the stream is where it was
      return mixdraw_stream::refusal{out_of_memory.identifier, out_of_memory.message};
    }
    if (r) return r;
    warn_about_inputs(layout, request);
    if (indices) store_indices(request.components, components.size(), indices);
    return r;
  });
  if (refused) raise(refused);
  return py::make_tuple(samples, want_components ? py::object(components) : py::object(py::none()),
                        warnings.given());
}

}  // namespace

void bind_mixdraw(py::module_& module) {
  using mixdraw_stream::refusal;
  using mixdraw_stream::stream;
#ifndef _WIN32
  static const bool fork_handlers_set = [] {
    pthread_atfork(stream_handle::before_fork, stream_handle::after_fork_in_parent, stream_handle::after_fork_in_child);
    return true;
  }();
  (void)fork_handlers_set;
#endif
  py::class_<stream_handle>(module, "Stream", "A mixdraw stream of its own (see mixlpt.Stream).")
      .def(py::init<>())
      .def("mixdraw", &draw, py::arg("given"), py::arg("sigma_left_out"), py::arg("components"))
      .def("seed", &seed, py::arg("value"), py::arg("substream") = py::none())
      .def("restore",
           [](stream_handle& h, const py::dict& saved) {
             const mixdraw_stream::saved_fields fields = fields_of(saved);
             return control(h, [&](stream& s) { return s.restore(fields); });
           })
      .def("state", [](const stream_handle& h) { return saved_state(h.read([](const stream& s) { return s.current(); })); })
      .def("laststate",
           [](const stream_handle& h) { return saved_state(h.read([](const stream& s) { return s.last_start(); })); })
      .def("generator",
           [](const stream_handle& h) {
             return std::string(mixdraw_stream::name_of(h.read([](const stream& s) { return s.chosen(); })));
           })
      .def("choose_generator",
           [](stream_handle& h, const py::object& name) {
             if (!py::isinstance<py::str>(name)) raise(mixdraw_stream::generator_usage);
             const std::string text = name.cast<std::string>();
             return control(h, [&](stream& s) { return s.choose(text); });
           })
      .def("threads", [](const stream_handle& h) { return h.read([](const stream& s) { return s.threads(); }); })
      .def("choose_threads",
           [](stream_handle& h, const py::object& count) {
             const double value = number_of(count);
             return control(h, [=](stream& s) { return s.choose_threads(value); });
           })
      .def("key_due", [](const stream_handle& h) { return h.read([](const stream& s) { return s.key_due(); }); })
      .def("take_key", [](stream_handle& h) {
        h.with([](stream& s) {
          s.take_key();
          return true;
        });
      })
      .def("keep_key", [](stream_handle& h) {
        h.with([](stream& s) {
          s.keep_key();
          return true;
        });
      });
}
