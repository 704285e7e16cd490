"""The checks that tools/check-image runs on a linked boot image, a module
for each thing they guard: layout (headers, placement, sections and
relocations), cache_methods (the CPU table and the range cleaned before the
caches go off), armv4 (the objects built for ARMv4 and the RAM-start
check's way) and false_answer (what validate_ram_start does once the
device-tree walk says no), over elf (reading the linked file) and
arm_instructions (the decoding and the ARMv4 rule they share). Each check
reports through faults.fail."""
