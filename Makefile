# The two commands of the README: `make play` and `make test`.
PRESET ?= default
BUILD := build/$(PRESET)
DEMO := build/demo-host

.PHONY: all deps build test play serve asan bench fuzz clean

all: build

deps:
	@sh scripts/setup-deps.sh

build: deps
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j2

test: build
	ctest --preset $(PRESET)

asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j2
	ctest --preset asan

play: build
	@sh scripts/play.sh $(BUILD) $(DEMO)

serve: build
	@sh scripts/serve.sh $(BUILD) $(DEMO)

clean:
	rm -rf build
