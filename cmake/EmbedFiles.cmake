# Writes a C++ source that holds files as byte arrays, so that a program
# carries them in itself. Run as a script:
#   cmake -DOUTPUT=out.cpp -DHEADER=name.h -DNAMESPACE=ns -DFILES="a.html;b.js" -P EmbedFiles.cmake
# Each file becomes an EmbeddedFile named by its file name.
cmake_minimum_required(VERSION 3.22)

set(text "// Generated from the files named below; edit those, not this.\n")
string(APPEND text "#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\n\nnamespace {\n\n")
set(entries "")
set(index 0)
foreach(file IN LISTS FILES)
    get_filename_component(name "${file}" NAME)
    file(READ "${file}" bytes HEX)
    string(LENGTH "${bytes}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
    string(REGEX REPLACE "(('[^']*',){16})" "\\1\n    " bytes "${bytes}")
    string(APPEND text "// ${name}\nconst char file${index}[] = {\n    ${bytes}'\\0'};\n\n")
    string(APPEND entries "    {\"${name}\", std::string_view(file${index}, ${size})},\n")
    math(EXPR index "${index} + 1")
endforeach()
string(APPEND text "const EmbeddedFile files[] = {\n${entries}};\n\n} // namespace\n\n")
string(APPEND text "std::span<const EmbeddedFile> EmbeddedFiles() { return files; }\n\n")
string(APPEND text "} // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
