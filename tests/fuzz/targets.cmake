# Fuzz targets: one orvalin_fuzz_target() line per parser.
