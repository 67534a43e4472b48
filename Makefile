# make run: set up, build and start the desktop program. make test: set up, build, run all tests.
BUILD ?= build
JOBS ?= $(shell nproc)
unexport SOURCE_DATE_EPOCH

.PHONY: setup configure build test run bench clean install-desktop

setup:
	bash scripts/setup $(BUILD)

configure: setup
	cmake -S . -B $(BUILD) -G Ninja -DWHISPER_SOURCE_DIR="$$(cat $(BUILD)/whisper-path)" >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

run: build
	./$(BUILD)/src/app/tessaverdin

install-desktop: build
	bash scripts/install-desktop $(BUILD)

# Benchmarks are built by `build`; each section of bench/README.md says how to run one.
bench: build
	@ls $(BUILD)/bench/*/ 2>/dev/null | grep -v -e CMakeFiles -e cmake -e '^$$' || true

clean:
	rm -rf $(BUILD)
