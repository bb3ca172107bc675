# Set-up, build, tests and the demo on a Debian machine.
#   make        lists the targets
#   make demo   installs what is missing, builds, runs the main road in a scratch folder
#   make test   installs what is missing, builds, runs every test through CTest

BUILD ?= build
JOBS ?= $(shell nproc)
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
	@echo "make demo      install what is missing, build, run the main road in a scratch folder"
	@echo "make test      install what is missing, build, run every test through CTest"
	@echo "make build     install what is missing, configure and build into $(BUILD)/ (programs in $(BUILD)/bin)"
	@echo "make deps      install the Debian packages that are missing (through sudo unless root)"
	@echo "make install   build, then install the programs under CMake's prefix (/usr/local)"
	@echo "make clean     remove $(BUILD)/"
	@echo "Variables: BUILD=$(BUILD) JOBS=$(JOBS) CMAKE_FLAGS=\"$(CMAKE_FLAGS)\""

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

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

demo: build
	BIN="$(abspath $(BUILD))/bin" bash demo/run.sh

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)
