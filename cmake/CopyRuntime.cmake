# Copies resources/ and shaders/ beside the binaries (run with cmake -P).
# Inputs: SRC (source tree), DST (runtime folder).
foreach(dir resources shaders)
  if(EXISTS ${SRC}/${dir})
    file(COPY ${SRC}/${dir} DESTINATION ${DST})
  endif()
endforeach()
