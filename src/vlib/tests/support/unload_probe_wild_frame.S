/* Writes to `at` (in %rdi) under unwind information that puts the caller's
   frame at an address nobody maps: an unwinder that trusts it reads there. */
    .text
    .globl unload_probe_write_on_a_wild_frame
    .type unload_probe_write_on_a_wild_frame, @function
unload_probe_write_on_a_wild_frame:
    .cfi_startproc
    movabs $0x10, %r11
    .cfi_def_cfa %r11, 16
    movl $1, (%rdi)
    ret
    .cfi_endproc
    .size unload_probe_write_on_a_wild_frame, .-unload_probe_write_on_a_wild_frame
    .section .note.GNU-stack,"",@progbits
