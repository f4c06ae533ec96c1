# The two commands of the README. Both set up a fresh Debian 12 machine first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps frontend configure build run test bench clean

all: build

deps:
	@scripts/install-deps

# The desktop program and the remote-control server embed the built front end. Node.js is the
# system's, or the one install-deps put in .venv where the system's does not fit.
frontend: deps
	@cd client && ../scripts/with-node npm run --silent build >/dev/null

configure: deps frontend
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Only the program and what it runs: the test suites are built by `make build` and `make test`.
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target app
	@scripts/run-app $(BUILD_DIR)

test: deps
	@scripts/run-tests

bench: deps
	@scripts/run-benchmarks

clean:
	rm -rf build build-* 
