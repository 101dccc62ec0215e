# The unsigned little-endian number of `length` bytes at byte `offset` of
# the hex string `hex`, as file(READ ... HEX) gives a file's bytes: the
# Windows checks read PE and ZIP headers so.
function(little_endian_number hex offset length out_var)
  math(EXPR start "2 * ${offset}")
  math(EXPR hex_length "2 * ${length}")
  string(SUBSTRING "${hex}" ${start} ${hex_length} field)
  string(REGEX REPLACE "(..)" "\\1;" bytes "${field}")
  list(REVERSE bytes)
  string(REPLACE ";" "" field "${bytes}")
  math(EXPR value "0x0${field}")
  set(${out_var} ${value} PARENT_SCOPE)
endfunction()
