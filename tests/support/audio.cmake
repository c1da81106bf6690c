# MIDI writing and WAV reading helpers for tests.
