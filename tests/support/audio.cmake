# MIDI writing and WAV reading helpers for tests.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)

add_library(test_support_audio STATIC
  midi_writer.cpp
  wav_reader.cpp
)
add_library(testsupport::audio ALIAS test_support_audio)
target_include_directories(test_support_audio PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(test_support_audio PUBLIC PkgConfig::SNDFILE)
target_compile_features(test_support_audio PUBLIC cxx_std_20)
orvalin_warnings(test_support_audio)

# A private PulseAudio daemon for the sound-server tests.
add_library(test_support_sound_server STATIC sound_server.cpp sound_server.h)
add_library(testsupport::sound_server ALIAS test_support_sound_server)
target_include_directories(test_support_sound_server PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_compile_features(test_support_sound_server PUBLIC cxx_std_20)
orvalin_warnings(test_support_sound_server)
