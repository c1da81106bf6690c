# Fuzz targets: one orvalin_fuzz_target() line per parser.
orvalin_fuzz_target(fuzz_midi midi_fuzz.cpp engine::midi)
orvalin_fuzz_target(fuzz_config config_fuzz.cpp engine::config)
orvalin_fuzz_target(fuzz_soundfont soundfont_fuzz.cpp engine::sf2)
# The voices: a fuzzed bank played on every preset, and fuzzed MIDI against a fixed bank.
orvalin_fuzz_target(fuzz_render render_fuzz.cpp engine::synth)
orvalin_fuzz_target(fuzz_midi_render midi_render_fuzz.cpp engine::render engine::synth
                    testsupport::soundfont)
# SF3 samples: Ogg Vorbis streams on shared decoder setups.
orvalin_fuzz_target(fuzz_vorbis vorbis_fuzz.cpp engine::sf2)
