# SoundFont building helpers for tests: tests::soundfont builds valid SF2 files in memory.
add_library(test_soundfont STATIC
  ${CMAKE_CURRENT_LIST_DIR}/soundfont_builder.cpp
)
add_library(tests::soundfont ALIAS test_soundfont)
target_include_directories(test_soundfont PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(test_soundfont PUBLIC engine::sf2)
orvalin_warnings(test_soundfont)
