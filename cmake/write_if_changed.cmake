# tkl_write_if_changed(PATH CONTENT) writes a file that the configure step
# generates only when its content differs from what is there: a file
# rewritten unchanged would look new to the build, which would then rebuild
# everything made from it.
function(tkl_write_if_changed path content)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()
