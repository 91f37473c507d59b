# Builds mixlpt's compiled parts from the repository's C++ sources: the
# private module mixlpt._core (the Python entries over the sampler and port
# cores) and the Linux port driver library that the triggers load by default.
from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import Extension, setup

root = Path(__file__).parent
# Results are compared bit for bit with the Octave modules': no fused
# multiply-adds, as in CMakeLists.txt.
exact_floating_point = ["-ffp-contract=off"]


# Paths relative to the root, as a source distribution requires.
def sources(pattern):
    return sorted(str(path.relative_to(root)) for path in root.glob(pattern))


# The host-free cores: every source of sampler/ and port/ but the MEX side
# (the files that include a MEX header), which Python's binding replaces.
def host_free(pattern):
    mex_headers = ('"mex.h"', "_mex.h", "mex_support.h")
    return [path for path in sources(pattern)
            if not any(header in (root / path).read_text() for header in mex_headers)]


core = Pybind11Extension(
    "mixlpt._core",
    sources("python/binding/*.cpp") + host_free("sampler/*.cpp") + host_free("port/*.cpp"),
    include_dirs=["."],
    depends=sources("host/*.h") + sources("sampler/*.h") + sources("port/*.h") + sources("python/binding/*.h"),
    cxx_std=17,
    extra_compile_args=exact_floating_point,
    libraries=["dl", "pthread"],
)

# The driver library exports its C entry points only; like the CMake build,
# no GNU unique symbols, which would keep it loaded for good. Its Windows
# files (*_windows.cpp) stay out.
driver = Extension(
    "mixlpt.libportio",
    [path for path in sources("port/driver/*.cpp") if not path.endswith("_windows.cpp")],
    include_dirs=["."],
    language="c++",
    extra_compile_args=["-std=c++17", "-fvisibility=hidden", "-fvisibility-inlines-hidden", "-fno-gnu-unique"]
    + exact_floating_point,
    libraries=["dl"],
)

# Compiles on as many jobs as NPY_NUM_BUILD_JOBS says (default: the cores).
ParallelCompile("NPY_NUM_BUILD_JOBS").install()

setup(
    package_dir={"": "python/src"},
    packages=["mixlpt"],
    version=(root / "VERSION").read_text().split()[0],
    ext_modules=[core, driver],
    cmdclass={"build_ext": build_ext},
)
