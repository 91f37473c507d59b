# Front door for the two set-up commands of the README; CMake does the building.
.PHONY: demo test build clean

demo:
	scripts/setup.sh demo
	cd demo && octave-cli --no-gui --norc --no-history --quiet demo.m

test:
	scripts/setup.sh test
	cd build && ctest --output-on-failure

clean:
	rm -rf build
