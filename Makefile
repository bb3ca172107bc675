# Set-up, build, tests and the demo on a Debian machine.
#   make        lists the targets
#   make demo   installs what is missing, builds the eleven programs alone (no test
#               program), runs the main road in a scratch folder
#   make test   installs what is missing, builds everything (the programs and the test
#               programs), runs every test through CTest, then names the tests it skipped,
#               each with the reason it gave

BUILD ?= build
JOBS ?= $(shell nproc)
# tests that CTest runs at once in make test; the same as the compile jobs unless given
TEST_JOBS ?= $(JOBS)
CMAKE_FLAGS ?=
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

PACKAGES = g++ cmake make pkg-config git tzdata \
  libsqlite3-dev sqlite3 libcurl4-openssl-dev nlohmann-json3-dev libcli11-dev \
  libtomlplusplus-dev libpcre2-dev libcmark-dev cmark libhowardhinnant-date-dev \
  libfmt-dev uuid-dev libgtest-dev libgmock-dev time \
  openssl ca-certificates python3 iproute2 util-linux mount faketime strace

.PHONY: help deps configure build test demo install clean
.DEFAULT_GOAL := help

help:
	@echo "make demo      install what is missing, build the eleven programs alone, run the main road in a scratch folder"
	@echo "make test      install what is missing, build everything, run every test through CTest, list the skipped ones and why"
	@echo "make build     install what is missing, build everything into $(BUILD)/: programs in $(BUILD)/bin, tests in $(BUILD)/tests"
	@echo "make deps      install the Debian packages that are missing (through sudo unless root)"
	@echo "make install   build everything, then install the programs under CMake's prefix (/usr/local), which needs root;"
	@echo "               without root: cmake --install $(BUILD) --prefix ~/.local (programs in ~/.local/bin)"
	@echo "make clean     remove $(BUILD)/"
	@echo "Variables: BUILD=$(BUILD) JOBS=$(JOBS) TEST_JOBS=$(TEST_JOBS) CMAKE_FLAGS=\"$(CMAKE_FLAGS)\""

# Without root and without sudo nothing can be installed: say what is missing and how
# to install it, and stop.
deps:
	@missing=$$(for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ -n "$(SUDO)" ] && ! command -v sudo >/dev/null 2>&1; then \
	    echo "missing Debian packages:" $$missing >&2; \
	    echo "there is no sudo: as root, run" >&2; \
	    echo "  apt-get update && apt-get install -y --no-install-recommends" $$missing >&2; \
	    echo "then make again" >&2; \
	    exit 1; \
	  fi; \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# After CTest, the tests it skipped, each with the reason it gave, from CTest's record of
# the run: a test that CTest took for skipped ("Skip regular expression found") holds
# gtest's "<file>:<line>: Skipped" line, then the message's lines up to "[  SKIPPED ]",
# joined here with "; ". In CTest's order; the status is CTest's.
SKIPS = awk '\
  /^[0-9]+\/[0-9]+ Test: / { n = $$1; sub(/\/.*/, "", n); name = $$0; sub(/^[^:]*: /, "", name); \
                             why = ""; msg = 0; skip = 0; next } \
  msg && /^\[  SKIPPED \]/ { msg = 0; next } \
  msg { if ($$0 != "") why = why (why == "" ? "" : "; ") $$0; next } \
  /: Skipped$$/ { msg = 1; next } \
  /^Skip regular expression found in output/ { skip = 1; next } \
  /^"/ && / end time: / { if (skip) print n "\t" name (why == "" ? "" : ": " why) }' \
  $(BUILD)/Testing/Temporary/LastTest.log | sort -n | cut -f2-

test: build
	@echo "ctest --test-dir $(BUILD) -j $(TEST_JOBS) --output-on-failure"; \
	rm -f $(BUILD)/Testing/Temporary/LastTest.log; \
	ctest --test-dir $(BUILD) -j $(TEST_JOBS) --output-on-failure; s=$$?; \
	if [ -f $(BUILD)/Testing/Temporary/LastTest.log ]; then \
	  skips=$$($(SKIPS)); \
	  [ -z "$$skips" ] || printf '\nThe skipped tests and their reasons:\n%s\n' "$$(echo "$$skips" | sed 's/^/\t/')"; \
	fi; \
	exit $$s

# The demo runs the programs alone (its fetch step's fake service is a script): their
# target builds no test program and no test helper.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target programs
	BIN="$(abspath $(BUILD))/bin" bash demo/run.sh

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)
