# Two entry points: `make demo` and `make test`. Each one installs what it
# needs (Debian packages, a .venv with pinned Python packages, the build).

PYTHON ?= python3
VENV := .venv
PY := $(VENV)/bin/python
APT_PACKAGES := g++ libzstd-dev liblz4-dev libdeflate-dev nlohmann-json3-dev zstd lz4 strace
VENV_STAMP := $(VENV)/.requirements-stamp
SOURCES := $(shell find core python -type f) CMakeLists.txt pyproject.toml
BUILD_STAMP := build/.installed-stamp

.PHONY: all demo test bench system build format clean

all: build

system:
	@missing=""; for p in $(APT_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing Debian packages:$$missing"; \
	  SUDO=""; [ "$$(id -u)" -eq 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

$(VENV_STAMP): requirements.txt
	test -x $(PY) || $(PYTHON) -m venv $(VENV)
	$(PY) -m pip install -q --disable-pip-version-check -r requirements.txt
	touch $@

# Compiling from scratch takes a minute or two; say so, and how long it took.
$(BUILD_STAMP): $(VENV_STAMP) $(SOURCES)
	$(MAKE) system
	@echo "building _ombradb_native into $(VENV) (changed sources only; from scratch a minute or two)..."
	@start=$$(date +%s); \
	$(PY) -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps . && \
	echo "built in $$(( $$(date +%s) - start )) s"
	mkdir -p build && touch $@

build: system $(BUILD_STAMP)

# Which tests, and extra pytest arguments passed through, e.g.
#   make test TESTS=tests/test_graph_file.py PYTEST_ARGS="-k resealed -x"
TESTS ?= tests
PYTEST_ARGS ?=
test: build
	$(PY) -m pytest -q $(TESTS) $(PYTEST_ARGS)

demo: build
	$(PY) demo/demo.py

bench: build
	$(PY) bench/run.py

format:
	clang-format -i $$(find core python -name '*.h' -o -name '*.cc')

clean:
	rm -rf build
