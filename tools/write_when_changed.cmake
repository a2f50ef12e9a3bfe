# write_when_changed(FILE TEXT): writes TEXT to FILE unless FILE already
# holds it, so that what includes a generated file is rebuilt only when its
# text changes.
function(write_when_changed file text)
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${file} "${text}")
endfunction()
