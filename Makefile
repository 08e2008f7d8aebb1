# Two commands do everything on a fresh Debian 12 machine:
#   make test                 installs what is missing, builds, runs every test
#   make run ARGS='--help'    installs what is missing, builds the program alone, runs it
BUILD_DIR ?= build
# The builds that cmake runs inside make say nothing of the folders they enter.
MAKEFLAGS += --no-print-directory
BUILD_TYPE ?= RelWithDebInfo
WERROR ?= OFF
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Reuse compilations across build folders when ccache is installed (optional).
CCACHE := $(shell command -v ccache 2>/dev/null)
ifneq ($(CCACHE),)
CMAKE_FLAGS += -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
endif

.PHONY: all bootstrap configure build program test test-fast test-sanitizers test-arm64 run bench dist check-reproducible format check-format clean

all: build

bootstrap:
	@scripts/bootstrap $(BUILD_DIR)

configure: bootstrap
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQUELVAR_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The program alone, with the data tree it reads beside it ($(BUILD_DIR)/bin/quelvar): no test, no bench.
program: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target quelvar

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The quick loop: everything but the suites that run scrypt or PBKDF2 at full cost.
test-fast: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -E 'Slow'

# The quick loop again in a second tree built with AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZER_BUILD_DIR ?= build-asan
test-sanitizers:
	@$(MAKE) --no-print-directory test-fast BUILD_DIR=$(SANITIZER_BUILD_DIR) \
		CMAKE_FLAGS='$(CMAKE_FLAGS) -DQUELVAR_SANITIZERS=address,undefined'

# The 64-bit Arm build, cross-compiled with Debian's toolchain (cmake/aarch64-linux-gnu.cmake), and
# the core's tests (every vector, golden file and scrypt kernel) run under qemu-aarch64, but for
# the run of 10,000 exits, which tests no code of its own there and takes long emulated. The
# programs and commands themselves are checked on arm64 by scripts/dist_check (make dist): the
# hardening of the release program, and a run of every command.
ARM64_BUILD_DIR ?= build-aarch64
test-arm64:
	@scripts/bootstrap --arch aarch64 $(ARM64_BUILD_DIR)
	@cmake -S . -B $(ARM64_BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
		-DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQUELVAR_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ARM64_BUILD_DIR) -j $(JOBS) --target quelvar_core_tests
	@cd $(ARM64_BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -L '^core$$' -E '^ExitsSlow\.'

# libFuzzer targets built with clang in their own tree, each run FUZZ_SECONDS on its corpus (see fuzz/README.md).
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
.PHONY: fuzz
fuzz:
	@fuzz/run $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The program's exit status decides make's: make ends with 0 when the program does, and otherwise
# names the program's status ("Error 2" for a usage error) and ends with its own status 2. For the
# program's own status in a script, run $(BUILD_DIR)/bin/quelvar itself after a first make run.
run: program
	@$(BUILD_DIR)/bin/quelvar $(ARGS)

# The Google Benchmark entries, then whole runs of the tool beside their targets (BENCH_SIZES="1 16 100").
bench: build
	@$(BUILD_DIR)/bin/quelvar_bench
	@bench/run_bench.sh $(BUILD_DIR)

# The release archives for offline machines, x86-64 and 64-bit Arm: each one static executable
# with its data inside, man page, completion, licences and checksums, checked after the build,
# and one SHA256SUMS of both (see scripts/dist).
DIST_BUILD_DIR ?= build-dist
dist:
	@WERROR=$(WERROR) JOBS=$(JOBS) CMAKE_FLAGS='$(CMAKE_FLAGS)' scripts/dist $(DIST_BUILD_DIR)

# Two release builds in two fresh clones of the checked-out commit must give the same archive.
check-reproducible:
	@scripts/check_reproducible

# Every C++ file held to .clang-format: check-format fails on a difference, format rewrites.
check-format: bootstrap
	@scripts/format --check

format: bootstrap
	@scripts/format

clean:
	rm -rf $(BUILD_DIR)
