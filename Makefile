# make run: set up, build and start the desktop program. make test: set up, build, run all tests.
# make check: build and run the C++ unit suites only, without the few slow tests of a real
# LibreOffice or whisper.cpp (label `slow`, which make test runs): the edit-test loop.
# make sanitize: the unit suites, the slow ones too, built and run once more with
# AddressSanitizer and UndefinedBehaviorSanitizer.
# make format: reformat the C++ tree and the front end in place.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc)
unexport SOURCE_DATE_EPOCH

.PHONY: setup configure build test check sanitize format run bench clean install-desktop

setup:
	bash scripts/setup $(BUILD)

configure: setup
	cmake -S . -B $(BUILD) -G Ninja -DWHISPER_SOURCE_DIR="$$(cat $(BUILD)/whisper-path)" >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Only the unit suites' binaries (and the programs they start) are built: no front end, no window.
check: configure
	cmake --build $(BUILD) -j $(JOBS) --target unit_tests
	ctest --test-dir $(BUILD) -L unit --output-on-failure -j $(JOBS)

# A build folder of its own, since every object of our code differs; whisper.cpp stays plain.
sanitize:
	bash scripts/setup $(SANITIZE_BUILD)
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DTESSAVERDIN_SANITIZE=ON \
	  -DWHISPER_SOURCE_DIR="$$(cat $(SANITIZE_BUILD)/whisper-path)" >/dev/null
	cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target unit_tests
	ctest --test-dir $(SANITIZE_BUILD) -L sanitizer --output-on-failure -j $(JOBS)

# The same formatters, with the same settings, that the `lint` tests check with.
format: setup
	bash scripts/lint --fix clang-format prettier

run: build
	./$(BUILD)/src/app/tessaverdin

install-desktop: build
	bash scripts/install-desktop $(BUILD)

# Benchmarks are built by `build`; each section of bench/README.md says how to run one.
bench: build
	@ls $(BUILD)/bench/*/ 2>/dev/null | grep -v -e CMakeFiles -e cmake -e '^$$' || true

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
