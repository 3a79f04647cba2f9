# ventaro_asset_table(OUTPUT SYMBOL [ROOT dir FILES file...] [ENTRIES key file...])
#
# Generates OUTPUT, a C++ source that defines the embedded file table `const server::assets::Bundle
# SYMBOL`. FILES under ROOT are keyed by "/" and their path relative to ROOT; ENTRIES gives keys
# and files in pairs. The table is generated again whenever one of the files changes.
function(ventaro_asset_table output symbol)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "ROOT" "FILES;ENTRIES")
  set(pairs)
  set(depends)
  foreach(file IN LISTS ARG_FILES)
    file(RELATIVE_PATH relative "${ARG_ROOT}" "${file}")
    list(APPEND pairs "/${relative}" "${file}")
    list(APPEND depends "${file}")
  endforeach()
  list(LENGTH ARG_ENTRIES count)
  math(EXPR odd "${count} % 2")
  if(odd)
    message(FATAL_ERROR "ventaro_asset_table(${symbol}): ENTRIES takes keys and files in pairs")
  endif()
  set(index 0)
  while(index LESS count)
    math(EXPR next "${index} + 1")
    list(GET ARG_ENTRIES ${index} key)
    list(GET ARG_ENTRIES ${next} file)
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "ventaro_asset_table(${symbol}): ${file} is missing")
    endif()
    list(APPEND pairs "${key}" "${file}")
    list(APPEND depends "${file}")
    math(EXPR index "${index} + 2")
  endwhile()
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ventaro-asset-bundle "${output}" "${symbol}" ${pairs}
    DEPENDS ventaro-asset-bundle ${depends}
    COMMENT "Embedding ${symbol}"
    VERBATIM)
endfunction()
