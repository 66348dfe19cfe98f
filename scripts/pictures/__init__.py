"""The pictures of the resources folder, one module per kind (see scripts/make_resources.py)."""
