# Warning sets shared by every target; the engine adds the numeric-conversion set.

function(orvalin_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wold-style-cast -Wformat=2)
  if(ORVALIN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(orvalin_engine_warnings target)
  orvalin_warnings(${target})
  target_compile_options(${target} PRIVATE -Wconversion -Wsign-conversion -Wdouble-promotion)
endfunction()
