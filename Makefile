# Set-up and build entry points. Each target installs missing Debian packages first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_WORKERS ?= 1
PACKAGES := cmake ninja-build g++ pkg-config libsdl2-dev libstb-dev libpng-dev libjpeg62-turbo-dev libgtest-dev libgmock-dev \
            libbenchmark-dev xvfb xdotool x11-utils clang libclang-rt-14-dev python3 python3-pil
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps build run test test-asan bench fuzz clean contact-sheet format

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

# The Makefile's builds treat warnings as errors; a plain cmake configure does not.
$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIEWER_WERROR=ON -DVIEWER_BENCH=ON

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Shows the demo in a window when there is a display, else renders it to a PNG.
run: build
	@cd assets && if [ -n "$$DISPLAY" ] && xdpyinfo >/dev/null 2>&1; then \
	  ../$(BUILD)/3dsview; \
	else \
	  ../$(BUILD)/3dsview --headless --frames 30 --output ../$(BUILD)/demo.png demo.3ds && \
	  echo "rendered $(CURDIR)/$(BUILD)/demo.png"; \
	fi

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVIEWER_WERROR=ON -DVIEWER_SANITIZE=ON

test-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

bench: build
	@bash bench/run.sh $(BUILD)

# Every fuzz target for FUZZ_SECONDS, all at once, on corpora seeded by fuzz/make_seeds.sh.
$(FUZZ_BUILD)/build.ninja:
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIEWER_FUZZ=ON \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DVIEWER_WERROR=ON

fuzz: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(patsubst fuzz/%.cpp,%,$(wildcard fuzz/*_fuzz.cpp))
	bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_WORKERS)

# Renders corpus models with --fit into docs/corpus-sheet.png, every corpus model with
# --authored --fit into docs/corpus-sheet-authored.png and a few both ways side by side
# into docs/authored-side-by-side.png (needs ../shared/corpus).
contact-sheet: build
	bash tools/contact_sheet.sh $(BUILD) docs/corpus-sheet.png
	SHEET=all bash tools/contact_sheet.sh $(BUILD) docs/corpus-sheet-authored.png ../shared/corpus --authored
	SHEET=pairs bash tools/contact_sheet.sh $(BUILD) docs/authored-side-by-side.png ../shared/corpus --authored

# Applies .clang-format to every C++ file of the tree.
format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
