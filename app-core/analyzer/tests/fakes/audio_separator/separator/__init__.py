"""Stand-in for the separation library: "separates" by copying the input into two WAV files
named the way the library names its outputs.

Shaped like the real one: the Separator has no device operations of its own; load_model imports
the model's architecture module by name and puts an architecture object at `model_instance`, which
keeps the network (a torch module) at `model_run`.
"""

import importlib
import os
import shutil


class Separator:
    # Tests change these to make the separator leave out a stem.
    stems = ("Vocals", "Instrumental")
    # Every instance, so tests can see what ran.
    created = []

    def __init__(self, model_file_dir=None, output_dir=None, **options):
        self.model_file_dir = model_file_dir
        self.output_dir = output_dir
        self.model_filename = None
        self.model_instance = None
        Separator.created.append(self)

    def load_model(self, model_filename=None):
        self.model_filename = model_filename
        module = importlib.import_module("audio_separator.separator.architectures.mdxc_separator")
        self.model_instance = module.MDXCSeparator()

    def separate(self, audio_path):
        base = os.path.splitext(os.path.basename(audio_path))[0]
        names = []
        for stem in self.stems:
            name = f"{base}_({stem})_{os.path.splitext(self.model_filename or 'model')[0]}.wav"
            shutil.copyfile(audio_path, os.path.join(self.output_dir, name))
            names.append(name)
        return names
