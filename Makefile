# Front door for the two set-up commands of the README; CMake does the building.
.PHONY: demo test test-vm test-cluster sanitize fuzz bench dist clean

demo:
	scripts/setup.sh demo
	cd demo && octave-cli --no-gui --norc --no-history --quiet run_demo.m

# Tests that wait on pulse workers and devices (labels port and driver) run
# one at a time; the others, many of them a single thread that compiles or
# starts Octave, side by side. scripts/test_under_load.sh runs the first kind
# beside busy loops.
test:
	scripts/setup.sh test
	cd build && ctest --output-on-failure -j "$$(nproc)" --label-exclude '^(port|driver)$$'
	cd build && ctest --output-on-failure --label-regex '^(port|driver)$$'
	scripts/test_port_extra.sh
	scripts/test_windows.sh
	scripts/test_python.sh

# The port modules in an emulated PC on Debian's kernel: ppdev, a UART and a
# USB serial box unplugged and plugged back (tests/vm).
test-vm:
	scripts/test_vm.sh

# The cluster study example as a Slurm job array on a one-node cluster started
# here, and with parcellfun; needs root (examples/cluster_study).
test-cluster:
	scripts/test_cluster.sh

# Every test again under AddressSanitizer and UndefinedBehaviorSanitizer, the
# Octave tests included.
sanitize:
	scripts/sanitize.sh

# Each libFuzzer target for FUZZ_SECONDS (default 60).
fuzz:
	scripts/fuzz.sh

# Benchmarks print figures (ratios against references measured in the same
# run); they assert nothing.
bench: test
	build/bench/sampler_bench
	octave-cli --no-gui --norc --no-history --quiet bench/mixdraw_bench.m
	octave-cli --no-gui --norc --no-history --quiet bench/mixdraw_diagonal_bench.m
	bench/run_port_bench.sh

# The Octave package, build/dist/NAME-VERSION.tar.gz, and the Python
# package's source distribution, build/dist/python/mixlpt-VERSION.tar.gz;
# needs no build.
dist:
	packaging/make_dist.sh build/dist
	scripts/python_sdist.sh build/dist/python

clean:
	rm -rf build
