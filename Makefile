# Front door: `make run` and `make test` set everything up on a fresh Debian 12 machine.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
ASAN_DIR ?= build-asan
# `make test SANITIZE=0` skips the second, sanitized run of the suite.
SANITIZE ?= 1
# Where `make install` puts the application and `make uninstall` takes it away again.
PREFIX ?= $(HOME)/.local

.PHONY: all deps configure build run test test-core test-sanitize test-fuzz install uninstall fuzz bench format clean

# What `make run` and `make install` build: the application and the tool that draws its icons.
APP_TARGETS := lumenvane lumenvane_icons

all: build

# Each target asks scripts/install-deps for its own group of packages: building and running the
# application needs far fewer than the tests' desktops.
deps:
	@scripts/install-deps build

configure:
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null

build: deps
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target $(APP_TARGETS)

run: build
	$(BUILD_DIR)/lumenvane

test: CMAKE_FLAGS += $(if $(CI),-DLUMENVANE_WERROR=ON)
test:
	@scripts/install-deps test
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-fuzz
ifeq ($(SANITIZE),1)
	@$(MAKE) --no-print-directory test-sanitize
endif

# Everything `make test` builds, and every test but those that start a desktop's own shell, panel or
# compositor (CTest label `desktop`): what CI runs on a second release (scripts/debian13 make test-core).
test-core: CMAKE_FLAGS += $(if $(CI),-DLUMENVANE_WERROR=ON)
test-core:
	@scripts/install-deps test
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -LE desktop

# The binary (optimised and stripped), its desktop entry (with a "Settings…" action) and the icon, under
# PREFIX. Only the application and the tool that draws its icon are built: the tests are for `make test`.
install: build
	@scripts/install-app $(BUILD_DIR) "$(PREFIX)"

# Exactly the files the last install under PREFIX put there.
uninstall:
	@scripts/uninstall-app "$(PREFIX)"

# The whole suite again with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	@scripts/install-deps test
	@cmake -S . -B $(ASAN_DIR) -DLUMENVANE_SANITIZE=ON $(if $(CI),-DLUMENVANE_WERROR=ON) >/dev/null
	@cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

# The libFuzzer targets built with clang as `make fuzz` builds them, and each run once over its seeds without
# fuzzing: quick, and what `make fuzz` needs cannot rot unseen under a suite built with GCC.
test-fuzz:
	@scripts/install-deps fuzz
	@CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DLUMENVANE_FUZZ=ON $(if $(CI),-DLUMENVANE_WERROR=ON) >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	cd $(FUZZ_DIR) && ctest -L fuzz --output-on-failure -j $(JOBS)

# libFuzzer targets (clang), each run FUZZ_SECONDS from its seed corpus.
fuzz:
	@scripts/install-deps fuzz
	@CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DLUMENVANE_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	@scripts/run-fuzzers $(FUZZ_DIR) $(FUZZ_SECONDS)

bench:
	@scripts/install-deps bench
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks
	@scripts/run-benchmarks $(BUILD_DIR)

format:
	@scripts/install-deps format
	@find src tests bench -name '*.cpp' -o -name '*.h' | xargs -r clang-format -i

clean:
	rm -rf $(BUILD_DIR)
