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
#include <mutex>
#include <new>
#include <set>
#include <type_traits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "python/binding/python_host.h"
#include "sampler/draw_buffers.h"
#include "sampler/input_check.h"
#include "sampler/input_warnings.h"
#include "sampler/stream.h"

namespace py = pybind11;

namespace {

using namespace mixdraw_entry;
using input_array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// One input as the Python layer describes it: (real array, real numeric
// scalar, its value, float64 data or None, Octave's dimensions).
struct described_input {
  Argument argument;
  std::vector<std::int64_t> dims;
  input_array data;
};

std::int64_t listed_dimension(const void* dims, std::int64_t k) {
  return (*static_cast<const std::vector<std::int64_t>*>(dims))[static_cast<std::size_t>(k)];
}

Argument describe(const void* inputs, int k) {
  return (*static_cast<const std::vector<described_input>*>(inputs))[static_cast<std::size_t>(k)].argument;
}

// Reads every description before any is pointed to: the vector never grows
// after.
std::vector<described_input> read_inputs(const py::list& described) {
  std::vector<described_input> inputs(described.size());
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const py::tuple t = described[k].cast<py::tuple>();
    described_input& in = inputs[k];
    Argument& a = in.argument;
    a.real_full_double = t[0].cast<bool>();
    a.real_numeric_scalar = t[1].cast<bool>();
    a.scalar = t[2].cast<double>();
    if (!t[3].is_none()) {
      in.data = t[3].cast<input_array>();
      a.data = in.data.data();
      a.held = static_cast<std::int64_t>(in.data.size());
    }
    in.dims = t[4].cast<std::vector<std::int64_t>>();
    a.ndims = static_cast<std::int64_t>(in.dims.size());
    a.array = &in.dims;
    a.dimension = listed_dimension;
  }
  return inputs;
}

// The draw's copies, defaults and scratch, freed when the call ends however
// it ends.
using owned_buffers = std::vector<std::unique_ptr<double[]>>;
double* allocate(void* owner, std::int64_t count) {
  auto& buffers = *static_cast<owned_buffers*>(owner);
  buffers.emplace_back(new double[static_cast<std::size_t>(count)]);
  return buffers.back().get();
}

// Octave's d x N x n1 x ... x nl x e1 x ... reversed, with the caller's own
// grid axes (which may keep singletons Octave drops) for n1 ... nl: the
// component numbers' shape; the samples' adds d.
std::vector<py::ssize_t> numbers_shape(const Inputs& inputs, const Layout& layout,
                                       const std::vector<py::ssize_t>& grid) {
  const std::int64_t ndims = output_ndims(layout);
  const std::int64_t grid_dims = layout.mu_ndims > 3 ? layout.mu_ndims - 3 : 0;
  std::vector<py::ssize_t> shape;
  for (std::int64_t k = ndims - 1; k >= 2 + grid_dims; --k)
    shape.push_back(static_cast<py::ssize_t>(output_dimension(inputs, layout, k)));
  std::int64_t mixtures = 1;
  for (py::ssize_t n : grid) mixtures *= n;
  if (mixtures != layout.c) throw std::logic_error("mixdraw: the grid axes do not hold the grid's mixtures");
  shape.insert(shape.end(), grid.begin(), grid.end());
  shape.push_back(static_cast<py::ssize_t>(layout.N));
  return shape;
}

// Runs work() with the GIL released and takes the GIL back on the way out,
// also when work() throws. The GIL is taken back here, not in a destructor:
// at interpreter exit taking it ends the thread by unwinding its stack,
// which a destructor may not let through.
template <typename Work>
auto without_gil(Work work) -> decltype(work()) {
  PyThreadState* const thread = PyEval_SaveThread();
  try {
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      PyEval_RestoreThread(thread);
    } else {
      auto result = work();
      PyEval_RestoreThread(thread);
      return result;
    }
  } catch (...) {
    PyEval_RestoreThread(thread);
    throw;
  }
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
    return without_gil([&] {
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
void store_indices(const std::vector<double>& numbers, py::ssize_t* indices) {
  for (double number : numbers) *indices++ = static_cast<py::ssize_t>(number) - 1;
}

py::tuple draw(stream_handle& stream, const py::list& described, const std::vector<py::ssize_t>& grid,
               bool want_components) {
  const std::vector<described_input> held = read_inputs(described);
  const Inputs inputs{static_cast<int>(held.size()), &held, describe};
  Layout layout;
  python_host::warning_collector warnings;
  // A shape error's message is made in Python's terms by the caller, so the
  // size received, which the check warns of first, is not given.
  if (const Failure* failure = check(inputs, layout)) raise({failure->identifier, failure->message});

  std::vector<py::ssize_t> shape = numbers_shape(inputs, layout, grid);
  py::array_t<py::ssize_t> components = want_components ? py::array_t<py::ssize_t>(shape) : py::array_t<py::ssize_t>();
  shape.push_back(static_cast<py::ssize_t>(layout.d));
  py::array_t<double> samples(shape);
  owned_buffers buffers;
  Buffers b = prepare(layout, {&buffers, allocate});
  b.request.samples = samples.mutable_data();
  std::vector<double> numbers(want_components ? static_cast<std::size_t>(components.size()) : 0);
  if (want_components) b.request.components = numbers.data();
  py::ssize_t* const indices = want_components ? components.mutable_data() : nullptr;

  const mixdraw_stream::refusal refused = stream.with([&](mixdraw_stream::stream& s) {
    mixdraw_stream::refusal r;
    try {
      r = s.draw(b.request);
    } catch (const sampler::scratch_exhausted&) {  // the stream is where it was
      return mixdraw_stream::refusal{out_of_memory.identifier, out_of_memory.message};
    }
    if (r) return r;
    warn_about_inputs(layout, b.request);
    if (indices) store_indices(numbers, indices);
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
      .def("mixdraw", &draw, py::arg("described"), py::arg("grid"), py::arg("components"))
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
