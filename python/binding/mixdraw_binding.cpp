// mixlpt._core.mixdraw: the Python entry of the mixture sampler, over the
// same checks (sampler/input_check.h), request (sampler/draw_buffers.h),
// stream and warnings as the Octave entry. The Python layer
// (mixlpt/_mixdraw.py) describes each input in Octave's column-major terms;
// the outputs are numpy arrays created here, in the same bytes as Octave's,
// and filled by the draw with the GIL released.
#include "python/binding/mixdraw_binding.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "python/binding/python_host.h"
#include "sampler/draw_buffers.h"
#include "sampler/input_check.h"
#include "sampler/input_warnings.h"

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

}  // namespace

py::tuple mixdraw(const stream_handle& stream, const py::list& described, const std::vector<py::ssize_t>& grid,
                  bool want_components) {
  const std::vector<described_input> held = read_inputs(described);
  const Inputs inputs{static_cast<int>(held.size()), &held, describe};
  Layout layout;
  if (const Failure* failure = check(inputs, layout)) python_host::raise(failure->identifier, failure->message);

  std::vector<py::ssize_t> shape = numbers_shape(inputs, layout, grid);
  py::array_t<double> components = want_components ? py::array_t<double>(shape) : py::array_t<double>();
  shape.push_back(static_cast<py::ssize_t>(layout.d));
  py::array_t<double> samples(shape);
  owned_buffers buffers;
  Buffers b = prepare(layout, {&buffers, allocate});
  b.request.samples = samples.mutable_data();
  if (want_components) b.request.components = components.mutable_data();

  python_host::warning_collector warnings;
  {
    py::gil_scoped_release unlocked;
    stream.draw(b.request);
    warn_about_inputs(layout, b.request);
  }
  return py::make_tuple(samples, want_components ? py::object(components) : py::object(py::none()),
                        warnings.given());
}
