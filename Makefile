# Top-level commands: make (build everything), make test (every test), make demo.
TOP := $(CURDIR)
BUILD := $(TOP)/build
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=Release
JOBS ?= $(shell nproc)

.PHONY: all deps win32 host test demo clean

all: deps win32 host

deps:
	@scripts/install-deps

win32: deps
	@[ -f $(BUILD)/win32/build.ninja ] || cmake -S . -B $(BUILD)/win32 $(CMAKE_FLAGS) \
	    -DCMAKE_TOOLCHAIN_FILE=$(TOP)/cmake/i686-w64-mingw32.cmake
	cmake --build $(BUILD)/win32 -j $(JOBS)

host: deps win32
	@[ -f $(BUILD)/host/build.ninja ] || cmake -S . -B $(BUILD)/host $(CMAKE_FLAGS)
	cmake --build $(BUILD)/host -j $(JOBS)

test: all
	JOBS=$(JOBS) scripts/test-session scripts/run-tests

demo: all
	examples/demo/run-demo

clean:
	rm -rf $(BUILD)
