# Set-up, build, tests and the demo on a Debian machine.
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

.PHONY: deps configure build test demo install clean

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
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
