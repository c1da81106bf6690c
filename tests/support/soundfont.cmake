# SoundFont building helpers for tests.
