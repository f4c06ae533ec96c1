"""The architecture of roformer checkpoints. The real module builds on einops, beartype,
ml_collections and rotary_embedding_torch; the stand-in needs none of them."""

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
    """The architecture object; keeps the network at `model_run`."""

    def __init__(self):
        self.model_run = Network()
