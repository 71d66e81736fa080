# Set-up and build entry points. Each target installs the Debian packages it needs
# and does not have yet: `make run` only what building and running the viewer takes.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
PACKAGE_BUILD ?= build-package
FUZZ_SECONDS ?= 60
FUZZ_WORKERS ?= 1
PREFIX ?= /usr/local
DESTDIR ?=
# Building and running (x11-utils: xdpyinfo, which tells `make run` whether a display answers).
BUILD_PACKAGES := cmake ninja-build g++ pkg-config libsdl2-dev libx11-dev libstb-dev libpng-dev libjpeg62-turbo-dev \
                  libdeflate-dev x11-utils libtinygltf-dev
# The tests: GoogleTest, a real window under Xvfb, and the programs the tests check the
# output with (Pillow's APNG decoder, the desktop-file and AppStream validators, groff
# for the man page, dpkg-deb, dpkg-shlibdeps and lintian for the package, the MIME
# database and the three tools that look a file's type up in it, GNU parallel for the
# library renderer; Node.js runs the Khronos glTF validator, which the test installs
# with npm unless a Node.js already brings its own npm).
TEST_PACKAGES := $(BUILD_PACKAGES) libgtest-dev libgmock-dev xvfb xdotool python3 python3-pil \
                 desktop-file-utils appstream groff-base dpkg-dev file lintian \
                 shared-mime-info xdg-utils libglib2.0-bin libfile-mimeinfo-perl parallel \
                 nodejs $(if $(shell command -v npm),,npm)
FUZZ_PACKAGES := $(BUILD_PACKAGES) libgtest-dev libgmock-dev clang libclang-rt-14-dev python3
BENCH_PACKAGES := $(BUILD_PACKAGES) libbenchmark-dev python3 time
PACKAGE_PACKAGES := $(BUILD_PACKAGES) dpkg-dev file lintian
# The layout check (the tree's .clang-format is written for clang-format 14).
FORMAT_PACKAGES := clang-format
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps deps-build deps-test deps-fuzz deps-bench deps-package deps-format build run test test-asan test-tsan bench \
        fuzz install package clean contact-sheet format format-check

# $(call install-missing,PACKAGES): apt-get install those of PACKAGES not installed yet.
define install-missing
	@missing=$$(for p in $(sort $(1)); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi
endef

deps-build:
	$(call install-missing,$(BUILD_PACKAGES))
deps-test:
	$(call install-missing,$(TEST_PACKAGES))
deps-fuzz:
	$(call install-missing,$(FUZZ_PACKAGES))
deps-bench:
	$(call install-missing,$(BENCH_PACKAGES))
deps-package:
	$(call install-missing,$(PACKAGE_PACKAGES))
deps-format:
	$(call install-missing,$(FORMAT_PACKAGES))
# Everything any target needs.
deps:
	$(call install-missing,$(TEST_PACKAGES) $(FUZZ_PACKAGES) $(BENCH_PACKAGES) $(PACKAGE_PACKAGES) $(FORMAT_PACKAGES))

# The Makefile's builds treat warnings as errors; a plain cmake configure does not. A
# new build folder builds the program alone; test and bench turn on what they add,
# and a folder keeps what was turned on.
$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIEWER_WERROR=ON \
	  -DBUILD_TESTING=OFF -DVIEWER_BENCH=OFF

build: deps-build $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Shows the demo (demo.3ds in assets/, no model named: the classic view) in a window
# when there is a display, else renders it to a PNG.
run: build
	@cd assets && if [ -n "$$DISPLAY" ] && xdpyinfo >/dev/null 2>&1; then \
	  ../$(BUILD)/3dsview; \
	else \
	  ../$(BUILD)/3dsview --headless --frames 30 --output ../$(BUILD)/demo.png && \
	  echo "rendered $(CURDIR)/$(BUILD)/demo.png"; \
	fi

test: deps-test $(BUILD)/build.ninja
	cmake -S . -B $(BUILD) -DBUILD_TESTING=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVIEWER_WERROR=ON -DVIEWER_SANITIZE=ON

test-asan: deps-test $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# ThreadSanitizer over the code that runs on several threads: the worker pool, the
# device's flushes at several thread counts and on two threads at once, lines binned
# across tiles, the program's frames at 1, 2 and all threads, concurrent file
# writers. Only those test programs are built, so that CI stays within its time.
TSAN_TESTS := device_pool_test device_draw_test device_line_test device_memory_test threads_test atomic_file_test
TSAN_FILTER := DevicePool|DeviceThreads|DeviceHostile|DeviceLines|DeviceMemory|ThreadCount|ConcurrentWriters
$(TSAN_BUILD)/build.ninja:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIEWER_WERROR=ON \
	  -DVIEWER_SANITIZE_THREAD=ON -DVIEWER_BENCH=OFF

test-tsan: deps-test $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j $(JOBS) -R '$(TSAN_FILTER)'

bench: deps-bench $(BUILD)/build.ninja
	cmake -S . -B $(BUILD) -DVIEWER_BENCH=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	@bash bench/run.sh $(BUILD)

# cmake --install of the build (GNUInstallDirs, the build's own folder layout under
# PREFIX) into $(DESTDIR)$(PREFIX); through sudo when that is not writable.
install: build
	@target="$(DESTDIR)$(PREFIX)"; while [ ! -e "$$target" ]; do target=$$(dirname "$$target"); done; \
	if [ -w "$$target" ]; then sudo=; else sudo="$(SUDO)"; fi; \
	echo "$$sudo env DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)"; \
	$$sudo env DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# A Debian package (CPack, dependencies from dpkg-shlibdeps) of a hardened Release
# build for /usr, which lintian must pass at its default level (no error, no
# warning; its informational tags are shown).
package: deps-package
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIEWER_WERROR=ON \
	  -DBUILD_TESTING=OFF -DVIEWER_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && rm -f 3dsview_*.deb && cpack -G DEB
	lintian -I --fail-on error,warning $(PACKAGE_BUILD)/3dsview_*.deb
	@ls $(PACKAGE_BUILD)/3dsview_*.deb

# Every fuzz target for FUZZ_SECONDS, all at once, on corpora seeded by fuzz/make_seeds.sh.
$(FUZZ_BUILD)/build.ninja:
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIEWER_FUZZ=ON \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DVIEWER_WERROR=ON

fuzz: deps-fuzz $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(patsubst fuzz/%.cpp,%,$(wildcard fuzz/*_fuzz.cpp))
	bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_WORKERS)

# Renders corpus models with --fit into docs/corpus-sheet.png, every corpus model with
# --authored --fit into docs/corpus-sheet-authored.png and a few both ways side by side
# into docs/authored-side-by-side.png (needs ../shared/corpus).
contact-sheet: build
	bash tools/contact_sheet.sh $(BUILD) docs/corpus-sheet.png
	SHEET=all bash tools/contact_sheet.sh $(BUILD) docs/corpus-sheet-authored.png ../shared/corpus --authored
	SHEET=pairs bash tools/contact_sheet.sh $(BUILD) docs/authored-side-by-side.png ../shared/corpus --authored

# Applies .clang-format to every C++ file of the tree; format-check fails, naming
# the lines, where a file is not laid out so.
format: deps-format
	git ls-files '*.cpp' '*.h' | xargs clang-format -i
format-check: deps-format
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD)
