"""The separation library's architectures, one module each, imported by Separator.load_model."""
