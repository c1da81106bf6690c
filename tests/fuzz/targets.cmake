# Fuzz targets: one orvalin_fuzz_target() line per parser.
orvalin_fuzz_target(fuzz_midi midi_fuzz.cpp engine::midi)
orvalin_fuzz_target(fuzz_config config_fuzz.cpp engine::config)
orvalin_fuzz_target(fuzz_soundfont soundfont_fuzz.cpp engine::sf2)
