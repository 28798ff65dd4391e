# ORVIX_SANITIZE: a -fsanitize= list ("address,undefined" or "thread") for
# every target, GoogleTest included. Reports stop the program, so any one
# fails its test.
set(ORVIX_SANITIZE "" CACHE STRING "Sanitizers for the whole build, e.g. address,undefined")

if(ORVIX_SANITIZE)
    add_compile_options(-fsanitize=${ORVIX_SANITIZE} -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${ORVIX_SANITIZE})
endif()
