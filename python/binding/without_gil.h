// Running C++ work with the GIL released, for every binding of mixlpt._core.
//
// The GIL is taken back by a plain call after the work, never by a
// destructor (as pybind11's gil_scoped_release does). At interpreter exit,
// CPython ends a daemon thread that tries to take the GIL back by unwinding
// it (pthread_exit, a forced unwind); an unwind that starts inside a
// destructor, which may not throw, ends the whole process with "terminate
// called without an active exception". From a plain call the unwind passes
// through our frames, and pybind11 lets it through, so only that thread ends.
#ifndef PYTHON_BINDING_WITHOUT_GIL_H
#define PYTHON_BINDING_WITHOUT_GIL_H

#include <pybind11/pybind11.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#ifdef __GLIBCXX__
#include <cxxabi.h>
#endif

namespace python_binding {

// Returns what `work` returns; an exception it throws comes out after the
// GIL is back. `work` must not touch Python objects.
template <typename Work>
auto without_gil(Work&& work) -> decltype(work()) {
  using result_type = decltype(work());
  constexpr bool gives_nothing = std::is_void_v<result_type>;
  std::optional<std::conditional_t<gives_nothing, bool, result_type>> result;
  std::exception_ptr failed;
  PyThreadState* saved = PyEval_SaveThread();
  try {
    if constexpr (gives_nothing)
      work();
    else
      result.emplace(work());
#ifdef __GLIBCXX__
  } catch (abi::__forced_unwind&) {
    throw;  // the thread is being ended: it must not take the GIL
#endif
  } catch (...) {
    failed = std::current_exception();
  }
  PyEval_RestoreThread(saved);
  if (failed) std::rethrow_exception(failed);
  if constexpr (!gives_nothing) return std::move(*result);
}

}  // namespace python_binding

#endif
