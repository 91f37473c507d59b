// mixlpt._core.Stream: the Python entries of the mixture sampler, over the
// same checks (sampler/input_check.h), request (sampler/draw_buffers.h),
// stream and warnings as the Octave entry. The Python layer
// (mixlpt/_mixdraw.py) describes each input in Octave's column-major terms;
// the outputs are numpy arrays created here, in the same bytes as Octave's,
// and filled by the draw with the GIL released.
#include "python/binding/mixdraw_binding.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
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

// A stream as Python holds it: the module's own, or one apart that is
// swapped in around each call. The core's stream and the xorshift generator
// are module-wide, so one lock serialises the calls of every stream; it is
// taken with the GIL released, and nothing under it takes the GIL.
class stream_handle {
 public:
  explicit stream_handle(bool module_wide)
      : separate_(module_wide ? nullptr : std::make_unique<mixdraw_stream::separate_stream>()) {}

  template <typename Call>
  auto with(Call call) const -> decltype(call()) {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(core_lock);
    const swapped_in in(separate_.get());
    return call();
  }

 private:
  struct swapped_in {
    mixdraw_stream::separate_stream* stream;
    explicit swapped_in(mixdraw_stream::separate_stream* s) : stream(s) {
      if (stream) stream->exchange();
    }
    ~swapped_in() {
      if (stream) stream->exchange();
    }
  };
  static std::mutex core_lock;
  std::unique_ptr<mixdraw_stream::separate_stream> separate_;
};
std::mutex stream_handle::core_lock;

[[noreturn]] void raise(const mixdraw_stream::refusal& r) { python_host::raise(r.identifier, r.message); }

// Runs a control call of the core on the stream, raising its refusal; the
// warnings it gave, as (identifier, text) pairs.
template <typename Control>
py::list control(const stream_handle& stream, Control call) {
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
  if (type != 'b' && type != 'i' && type != 'u' && type != 'f') {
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

py::list seed(const stream_handle& stream, const py::object& value, const py::object& substream) {
  if (py::isinstance<py::str>(value)) {
    if (!substream.is_none() || !mixdraw_stream::same_word(value.cast<std::string>(), "shuffle"))
      raise(mixdraw_stream::usage);
    return control(stream, [] {
      mixdraw_stream::shuffle();
      return mixdraw_stream::refusal{};
    });
  }
  const mixdraw_stream::seed_value seed_value = seed_of(value);
  if (substream.is_none()) return control(stream, [=] { return mixdraw_stream::seed(seed_value); });
  const double substream_value = number_of(substream);
  return control(stream, [=] { return mixdraw_stream::seed(seed_value, substream_value); });
}

py::tuple draw(const stream_handle& stream, const py::list& described, const std::vector<py::ssize_t>& grid,
               bool want_components) {
  const std::vector<described_input> held = read_inputs(described);
  const Inputs inputs{static_cast<int>(held.size()), &held, describe};
  Layout layout;
  python_host::warning_collector warnings;
  if (const Failure* failure = check(inputs, layout)) {
    python_host::failure refused(failure->identifier, failure->message);
    warnings.attach_to(refused);  // the size received, which the check tells first
    throw refused;
  }

  std::vector<py::ssize_t> shape = numbers_shape(inputs, layout, grid);
  py::array_t<double> components = want_components ? py::array_t<double>(shape) : py::array_t<double>();
  shape.push_back(static_cast<py::ssize_t>(layout.d));
  py::array_t<double> samples(shape);
  owned_buffers buffers;
  Buffers b = prepare(layout, {&buffers, allocate});
  b.request.samples = samples.mutable_data();
  if (want_components) b.request.components = components.mutable_data();

  const bool exhausted = stream.with([&] {
    try {
      mixdraw_stream::draw(b.request);
    } catch (const sampler::scratch_exhausted&) {
      return true;
    }
    warn_about_inputs(layout, b.request);
    return false;
  });
  if (exhausted) python_host::raise(out_of_memory.identifier, out_of_memory.message);
  return py::make_tuple(samples, want_components ? py::object(components) : py::object(py::none()),
                        warnings.given());
}

}  // namespace

void bind_mixdraw(py::module_& module) {
  using mixdraw_stream::refusal;
  py::class_<stream_handle>(module, "Stream", "A mixdraw stream apart from the module's (see mixlpt.Stream).")
      .def(py::init([] { return new stream_handle(false); }))
      .def("mixdraw", &draw, py::arg("described"), py::arg("grid"), py::arg("components"))
      .def("seed", &seed, py::arg("value"), py::arg("substream") = py::none())
      .def("restore",
           [](const stream_handle& s, const py::dict& saved) {
             const mixdraw_stream::saved_fields fields = fields_of(saved);
             return control(s, [&] { return mixdraw_stream::restore(fields); });
           })
      .def("state", [](const stream_handle& s) { return saved_state(s.with(mixdraw_stream::current)); })
      .def("laststate", [](const stream_handle& s) { return saved_state(s.with(mixdraw_stream::last_start)); })
      .def("generator",
           [](const stream_handle& s) { return std::string(mixdraw_stream::name_of(s.with(mixdraw_stream::chosen))); })
      .def("choose_generator",
           [](const stream_handle& s, const py::object& name) {
             if (!py::isinstance<py::str>(name)) raise(mixdraw_stream::generator_usage);
             const std::string text = name.cast<std::string>();
             return control(s, [&] { return mixdraw_stream::choose(text); });
           })
      .def("threads", [](const stream_handle& s) { return s.with(mixdraw_stream::threads); })
      .def("choose_threads", [](const stream_handle& s, const py::object& count) {
        const double value = number_of(count);
        return control(s, [=] { return mixdraw_stream::choose_threads(value); });
      });
  // The one module-wide stream, as Octave's mixdraw has it.
  static stream_handle* const module_wide = new stream_handle(true);
  module.def("module_stream", [] { return module_wide; }, py::return_value_policy::reference);
}
