# Tickreel's two everyday commands: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
# Optimised as a release, without debug information, which neither command reads: compiling and linking spend
# most of their time writing it (`make run CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTICKREEL_DEBUG_INFO=ON"`
# keeps it).
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTICKREEL_DEBUG_INFO=OFF
# The fuzz targets build with clang in a folder of their own; `make fuzz` runs each for FUZZ_SECONDS, JOBS
# targets at once (FUZZ_TARGETS picks some by name), and `make test` replays their seed corpora and fuzzes a
# few seconds each.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
TEST_FUZZ_SECONDS ?= 3
# `make sanitize` builds the C++ tests with ASan and UBSan in their own folder and runs them.
SANITIZE_BUILD ?= build-sanitize

.PHONY: all deps configure build run test test-native test-viewer bench fuzz sanitize clean

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/tickreel $(ARGS)

# Installs, builds, tests and fuzzes, then prints each step's wall time.
test:
	@bash scripts/test-all $(BUILD) $(JOBS) "$(CMAKE_FLAGS)" $(FUZZ_BUILD) $(TEST_FUZZ_SECONDS)

# Parts of `make test` for a quicker loop, after building what changed: the checks and ctest, or the viewer's suites.
test-native: build
	@bash scripts/run-tests $(BUILD) native

test-viewer: build
	@bash scripts/run-viewer-tests $(BUILD)

fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_TARGETS="$(FUZZ_TARGETS)" bash scripts/run-fuzz $(FUZZ_BUILD) $(JOBS) "$(CMAKE_FLAGS)"

sanitize: deps
	@bash scripts/run-sanitize $(SANITIZE_BUILD) $(JOBS) "$(CMAKE_FLAGS)"

bench: build
	@bash scripts/run-benches $(BUILD)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(SANITIZE_BUILD)
