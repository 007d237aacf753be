# Top-level commands: make (build everything), make test (every test), make demo,
# make install (PREFIX, DESTDIR), make deb, make windows-dist (docs/install.md).
TOP := $(CURDIR)
BUILD := $(TOP)/build
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=Release
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps win32 win64 host fuzz test demo install deb windows-dist clean

all: deps win32 host fuzz win64

deps:
	@scripts/install-deps

win32: deps
	@[ -f $(BUILD)/win32/build.ninja ] || cmake -S . -B $(BUILD)/win32 $(CMAKE_FLAGS) \
	    -DCMAKE_TOOLCHAIN_FILE=$(TOP)/cmake/i686-w64-mingw32.cmake
	cmake --build $(BUILD)/win32 -j $(JOBS)

host: deps win32
	@[ -f $(BUILD)/host/build.ninja ] || cmake -S . -B $(BUILD)/host $(CMAKE_FLAGS)
	cmake --build $(BUILD)/host -j $(JOBS)

# quolvera.exe, the tool for Windows x64, with the stub and the driver beside
# it in build/windows.
win64: deps win32
	@[ -f $(BUILD)/win64/build.ninja ] || cmake -S . -B $(BUILD)/win64 $(CMAKE_FLAGS) -DQUOLVERA_WINDOWS_TOOL=ON \
	    -DCMAKE_TOOLCHAIN_FILE=$(TOP)/cmake/x86_64-w64-mingw32.cmake
	cmake --build $(BUILD)/win64 -j $(JOBS)
	cp $(BUILD)/bin/quolvera-stub.exe $(BUILD)/bin/quolvera-stub-lzma.exe $(BUILD)/bin/quolvera-driver.exe $(BUILD)/windows/

# The fuzzers need clang for libFuzzer; their tree builds the same sources again
# with the checkers.
fuzz: deps
	@[ -f $(BUILD)/fuzz/build.ninja ] || cmake -S . -B $(BUILD)/fuzz $(CMAKE_FLAGS) -DQUOLVERA_FUZZ=ON \
	    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(BUILD)/fuzz -j $(JOBS)

test: all
	JOBS=$(JOBS) scripts/test-session scripts/run-tests

demo: all
	examples/demo/run-demo

install: win32 host
	scripts/install-tool --prefix "$(PREFIX)" --destdir "$(DESTDIR)"

# The Debian package of the tool: build/deb/quolvera_VERSION_ARCH.deb.
deb: win32 host
	scripts/make-deb

# quolvera.exe for Windows as a zip and as our own installers:
# build/windows-dist/quolvera-VERSION-{windows-x64.zip,setup.exe,setup-user.exe}.
windows-dist: win32 host win64
	scripts/make-windows-dist

clean:
	rm -rf $(BUILD)
