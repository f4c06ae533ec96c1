"""Stand-in for the separation library: "separates" by copying the input into two WAV files
named the way the library names its outputs.

Shaped like the real one: the Separator has no device operations of its own; load_model puts an
architecture object at `model_instance`, which keeps the network (a torch module) at `model_run`.
"""

import os
import shutil

import torch


class Network(torch.nn.Module):
    """The loaded network; remembers where it was last moved."""

    def __init__(self):
        super().__init__()
        self.layer = torch.nn.Linear(1, 1)
        self.moved_to = None

    def to(self, *args, **kwargs):
        self.moved_to = str(args[0]) if args else str(kwargs.get("device"))
        return super().to(*args, **kwargs)


class MDXCSeparator:
    """The architecture object of roformer checkpoints."""

    def __init__(self):
        self.model_run = Network()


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
        self.model_instance = MDXCSeparator()

    def separate(self, audio_path):
        base = os.path.splitext(os.path.basename(audio_path))[0]
        names = []
        for stem in self.stems:
            name = f"{base}_({stem})_{os.path.splitext(self.model_filename or 'model')[0]}.wav"
            shutil.copyfile(audio_path, os.path.join(self.output_dir, name))
            names.append(name)
        return names
