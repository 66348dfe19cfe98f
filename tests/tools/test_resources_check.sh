#!/usr/bin/env bash
# The resources folder holds every picture the programs read, at its size, and
# DDS files the loader can read whole (scripts/make_resources.py --check).
set -u
src=$2
PYTHONDONTWRITEBYTECODE=1 python3 "$src/scripts/make_resources.py" --check "$src/resources"
