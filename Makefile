# The two commands of the README: `make play` and `make test`.
PRESET ?= default
BUILD := build/$(PRESET)
FUZZ_SECONDS ?= 60
DEMO := build/demo-host

.PHONY: all deps build app test play serve asan bench fuzz clean

all: build

deps:
	@sh scripts/setup-deps.sh

build: deps
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j2

# Only the program and the host, for a quick start of a visit.
app: deps
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j2 --target ostrel hostsim

# The whole suite, then the whole suite again under AddressSanitizer and UBSan.
test: build
	ctest --preset $(PRESET)
	$(MAKE) --no-print-directory asan

asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j2
	ctest --preset asan

# Each fuzz target for FUZZ_SECONDS, from its seed corpus and its kept regressions.
fuzz:
	@sh scripts/setup-deps.sh fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j2
	@sh scripts/fuzz.sh build/fuzz $(FUZZ_SECONDS)

# Every figure of bench/README.md in one run of the optimised build (under two minutes).
bench:
	@sh scripts/setup-deps.sh bench
	cmake --preset release >/dev/null
	cmake --build --preset release -j2 --target ostrel ostrel_bench
	build/release/bench/ostrel_bench

play: app
	@sh scripts/play.sh $(BUILD) $(DEMO)

serve: app
	@sh scripts/serve.sh $(BUILD) $(DEMO)

clean:
	rm -rf build
