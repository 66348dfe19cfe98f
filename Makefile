# Convenience wrapper around CMake. Every target installs what it needs first.
BUILD       ?= build
BUILD_ASAN  ?= build-asan
BUILD_TSAN  ?= build-tsan
BUILD_BENCH ?= build-bench
BUILD_FUZZ  ?= build-fuzz
BUILD_DEB   ?= build-deb
JOBS        ?= $(shell nproc)
CMAKE_GEN   ?= -G Ninja
SAMPLE      ?= resources/defaults/sample_office.xml

.PHONY: all deps configure build programs test asan tsan bench run install deb fuzz format clean

# A bare `make` builds everything.
all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only the programs and their run-time files, not the tests.
programs: configure
	@cmake --build $(BUILD) -j $(JOBS) --target korvane korvane-cli korvane_runtime_files

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Every test under AddressSanitizer and UndefinedBehaviorSanitizer: the unit tests, the window
# program with its ui and app tests, and the tool and server scripts. Left to `make test`: the
# package build (a Release build of its own) and the installed desktop files (their manual
# pages come only from a build that is not sanitized).
asan: deps
	@cmake -S . -B $(BUILD_ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=address,undefined -DKORVANE_BUILD_APP=ON >/dev/null
	@cmake --build $(BUILD_ASAN) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan_suppressions.txt UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS) -E '^tools\.test_(deb|desktop_files)$$'

# Under ThreadSanitizer: the network client's and the server's tests, and the calculations'
# (the local calculation's engine threads, the remote run's client threads). The coverage
# report's tests are left out: they only run Pango's own font threads.
tsan: deps
	@cmake -S . -B $(BUILD_TSAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=thread -DKORVANE_BUILD_APP=OFF >/dev/null
	@cmake --build $(BUILD_TSAN) -j $(JOBS) --target korvane_remote_tests korvane_calculation_tests
	@TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan_suppressions.txt ctest --test-dir $(BUILD_TSAN) --output-on-failure -j $(JOBS) -L 'remote|calculation' -E '^CoverageReport\.'

bench: deps
	@cmake -S . -B $(BUILD_BENCH) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_BENCH=ON -DKORVANE_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(BUILD_BENCH) -j $(JOBS)
	@[ -f $(BUILD_BENCH)/large_building.xml ] || scripts/make_large_building.py --cli $(BUILD_BENCH)/bin/korvane-cli --out $(BUILD_BENCH)/large_building.xml >/dev/null
	@for b in $(BUILD_BENCH)/bin/bench_*; do [ -x "$$b" ] && KORVANE_LARGE_BUILDING=$(CURDIR)/$(BUILD_BENCH)/large_building.xml "$$b" || exit 1; done

# The main job: the window on the sample building when there is a display;
# without one, the headless predictor on the same building, writing the
# coverage map as a picture: the local method (image method and multi-wall
# model together) at the project's defaults.
run: programs
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  $(BUILD)/bin/korvane; \
	else \
	  echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): running the headless prediction instead."; \
	  $(BUILD)/bin/korvane-cli predict --scene $(SAMPLE) --method local --tx 8.2,6.3,1.4 --ppm 10 --png $(BUILD)/korvane-office.png && \
	  echo "coverage map: $(BUILD)/korvane-office.png"; \
	fi

# Installs the programs, their resources and shaders, the desktop entry and the
# icon under $(PREFIX) (staged under $(DESTDIR) when it is set).
PREFIX ?= /usr/local
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian packages korvane and korvane-rtxd, built from a copy of the tree
# (the committed files and the new ones git does not ignore) so that the
# packages and dpkg-buildpackage's other outputs land in $(BUILD_DEB)/.
deb: deps
	@scripts/build-deb.sh "$(BUILD_DEB)"

fuzz: deps
	@cmake -S . -B $(BUILD_FUZZ) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKORVANE_BUILD_FUZZ=ON -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_APP=OFF >/dev/null
	@cmake --build $(BUILD_FUZZ) -j $(JOBS)

format:
	@git ls-files '*.cpp' '*.h' | xargs -r clang-format -i

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN) $(BUILD_BENCH) $(BUILD_FUZZ) $(BUILD_DEB)
