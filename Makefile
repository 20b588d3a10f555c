# Entry points: make run | make check | make board | make bench
NPROC := $(shell nproc)
PY := /usr/bin/python3

.PHONY: all deps build run check board bench clean

all: build

deps:
	scripts/install-deps

build: deps
	cmake --preset host >/dev/null
	cmake --build --preset host -j $(NPROC)

# The system on the emulated board, each program showing what it does
run: build
	sim/enter $(PY) -m sim.run

# Every test layer; ends with one line "N passed, N failed"
check: deps
	$(PY) scripts/check

# Board binaries: dist/armhf (hard-float) and dist/armel (voxcmd, soft-float)
board: deps
	for abi in armhf armel; do \
	  cmake --preset $$abi >/dev/null && \
	  cmake --build --preset $$abi -j $(NPROC) && \
	  rm -rf dist/$$abi && cmake --install build/$$abi --prefix dist/$$abi --strip || exit 1; \
	done

bench: build
	sim/enter $(PY) -m bench

clean:
	rm -rf build/host build/host-asan build/host-tsan build/armhf build/armel build/check dist
