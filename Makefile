# Two commands: `make run` starts the bench, `make test` passes every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: setup build run test test-sanitize lint clean model

setup:
	@bash scripts/setup.sh

# The flags the build tree was configured with, kept beside its cache: other flags configure it
# afresh (a cache made once would keep the old ones).
CONFIGURED_FLAGS := $(BUILD)/configured-flags
ifneq ($(file <$(CONFIGURED_FLAGS)),$(CMAKE_FLAGS))
.PHONY: $(BUILD)/CMakeCache.txt
endif

$(BUILD)/CMakeCache.txt:
	cmake --fresh -S . -B $(BUILD) $(CMAKE_FLAGS)
	printf '%s' '$(subst ','\'',$(CMAKE_FLAGS))' > $(CONFIGURED_FLAGS)

build: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/velorin

test: build
	QT_QPA_PLATFORM=offscreen ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) test-sanitize

# The matting library's unit tests under AddressSanitizer + UndefinedBehaviorSanitizer, and a
# bounded libFuzzer run; clang, library and its tests only.
SANITIZE_BUILD ?= build-asan
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
FUZZ_RUNS ?= 20000
test-sanitize: setup
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELORIN_BUILD_UI=OFF \
		-DVELORIN_FUZZ=ON -DVELORIN_NET=OFF "-DCMAKE_CXX_FLAGS=$(SANITIZE_FLAGS)" \
		"-DCMAKE_EXE_LINKER_FLAGS=$(SANITIZE_FLAGS)"
	cmake --build $(SANITIZE_BUILD) -j $(JOBS) \
		--target alpha_matting_test libvelorin_internal_test allocation_failure_test \
		real_cases_test net_files_test alpha_matting_fuzz
	$(SANITIZE_BUILD)/tests/alpha_matting_test
	$(SANITIZE_BUILD)/tests/net_files_test
	$(SANITIZE_BUILD)/tests/libvelorin_internal_test
	$(SANITIZE_BUILD)/tests/allocation_failure_test
	$(SANITIZE_BUILD)/tests/real_cases_test
	cd $(SANITIZE_BUILD) && OMP_NUM_THREADS=2 tests/alpha_matting_fuzz \
		-runs=$(FUZZ_RUNS) -seed=1 -max_total_time=180

# clang-format and clang-tidy over the tracked sources of a full build; any finding fails.
# Leave paths out with e.g. LINT_EXCLUDE='libvelorin/ tests/libvelorin/' (git pathspecs).
LINT_EXCLUDE ?=
# The fuzz target is compiled only by the clang fuzz build; it is format-checked only.
LINT_TIDY_SKIP ?= tests/libvelorin/alpha_matting_fuzz.cpp
lint: build
	BUILD=$(BUILD) LINT_JOBS=$(JOBS) LINT_EXCLUDE="$(LINT_EXCLUDE)" \
		LINT_TIDY_SKIP="$(LINT_TIDY_SKIP)" bash scripts/lint.sh

# The learned library's model into the Hugging Face cache, by id, with the hub's own client
# (PyPI's huggingface_hub in a virtual environment of the build tree).
MODEL_VENV := $(BUILD)/model-venv
model:
	test -x $(MODEL_VENV)/bin/python || /usr/bin/python3 -m venv $(MODEL_VENV)
	$(MODEL_VENV)/bin/pip install -q huggingface_hub
	$(MODEL_VENV)/bin/python scripts/fetch_model.py

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
