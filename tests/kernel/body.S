/* The generated body (see generate-body) and the seal the build fills in. */
    .section .kernel_body, "a"
    .incbin BODY_FILE

    .section .kernel_seal, "a"
    .word   0, 0
