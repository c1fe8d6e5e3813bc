# The commands of the README: `make play`, `make test`, `make bench`, `make fuzz`.
PRESET ?= default
BUILD := build/$(PRESET)
FUZZ_SECONDS ?= 60
DEMO := build/demo-host
# Every core unless told otherwise (make test JOBS=4).
JOBS ?= $(shell nproc)
# WERROR=1 (CI): any warning in our own code fails the build.
CMAKE_FLAGS := $(if $(WERROR),-DOSTREL_WERROR=ON,-DOSTREL_WERROR=OFF)

.PHONY: all build app test play serve asan bench fuzz clean

all: build

build:
	@sh scripts/setup-deps.sh test
	cmake --preset $(PRESET) $(CMAKE_FLAGS) -DOSTREL_TESTS=ON >/dev/null
	cmake --build --preset $(PRESET) -j$(JOBS)

# Only the program and the host, for a quick start of a visit: needs no test libraries. One line
# when it built; the whole output in build/<preset>/app.log, its end shown when it failed.
app:
	@sh scripts/setup-deps.sh play
	@mkdir -p $(BUILD)
	@{ cmake --preset $(PRESET) $(CMAKE_FLAGS) -DOSTREL_TESTS=OFF && \
	  cmake --build --preset $(PRESET) -j$(JOBS) --target ostrel hostsim; } >$(BUILD)/app.log 2>&1 || \
	  { tail -30 $(BUILD)/app.log; echo "the build failed (whole log: $(BUILD)/app.log)"; exit 1; }
	@echo "built ostrel and hostsim in $(BUILD)/ (whole log: $(BUILD)/app.log)"

# The whole suite, then the whole suite again under AddressSanitizer and UBSan (built while the
# first runs); one line per failed test and a summary per run, the whole output in build/<preset>/.
test:
	@sh scripts/setup-deps.sh test
	@JOBS=$(JOBS) sh scripts/test.sh $(PRESET) asan -- $(CMAKE_FLAGS) -DOSTREL_TESTS=ON

asan:
	@sh scripts/setup-deps.sh test
	@JOBS=$(JOBS) sh scripts/test.sh asan -- $(CMAKE_FLAGS)

# Each fuzz target for FUZZ_SECONDS, from its seed corpus and its kept regressions.
fuzz:
	@sh scripts/setup-deps.sh fuzz
	cmake --preset fuzz $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset fuzz -j$(JOBS) >build/fuzz/build.log 2>&1 || \
	  { tail -30 build/fuzz/build.log; exit 1; }
	@sh scripts/fuzz.sh build/fuzz $(FUZZ_SECONDS)

# Every figure of bench/README.md in one run of the optimised build (under two minutes).
bench:
	@sh scripts/setup-deps.sh bench
	cmake --preset release $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset release -j$(JOBS) --target ostrel ostrel_bench
	build/release/bench/ostrel_bench

play: app
	@sh scripts/play.sh $(BUILD) $(DEMO)

# SERVE_OPTIONS go to hostsim serve: make serve SERVE_OPTIONS="--charset auto"
serve:
	@sh scripts/setup-deps.sh serve
	@$(MAKE) --no-print-directory app
	@SERVE_OPTIONS="$(SERVE_OPTIONS)" sh scripts/serve.sh $(BUILD) $(DEMO)

clean:
	rm -rf build
