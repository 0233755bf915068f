# GlanboxMsgHandle.dll exports what its .def file names: every GLANBOX_API
# function of the public header and the cJSON interface, read off cJSON's
# own header. Nothing else leaves the DLL.
glanbox_declared_functions(GLANBOX_CJSON_EXPORTS ${GLANBOX_CJSON_HEADER} "CJSON_PUBLIC\\([^)]*\\)")

list(JOIN GLANBOX_EXPORTS "\n    " api_lines)
list(JOIN GLANBOX_CJSON_EXPORTS "\n    " cjson_lines)
set(GLANBOX_DEF_FILE ${CMAKE_BINARY_DIR}/GlanboxMsgHandle.def)
file(WRITE ${GLANBOX_DEF_FILE}.in "LIBRARY GlanboxMsgHandle.dll\nEXPORTS\n    ${api_lines}\n    ${cjson_lines}\n")
configure_file(${GLANBOX_DEF_FILE}.in ${GLANBOX_DEF_FILE} COPYONLY)

target_sources(GlanboxMsgHandle PRIVATE ${GLANBOX_DEF_FILE})
# The DLL's own calls to its exports stay inside it, and nothing it does not
# name is exported, whatever the objects mark.
target_link_options(GlanboxMsgHandle PRIVATE -Wl,--no-undefined -Wl,--exclude-all-symbols)
set_target_properties(GlanboxMsgHandle PROPERTIES
  PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${GLANBOX_RUNTIME_DIR}
  LIBRARY_OUTPUT_DIRECTORY ${GLANBOX_RUNTIME_DIR}
  LINK_DEPENDS ${GLANBOX_DEF_FILE})
