# Sanitizers apply to everything built in this tree.
if(KELVARA_SANITIZE)
    string(REPLACE ";" "," sanitizers "${KELVARA_SANITIZE}")
    add_compile_options(-fsanitize=${sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${sanitizers})
endif()
