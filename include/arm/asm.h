/* Assembly helpers: routine boundaries and system-register access by name. */
#ifndef QUARN_ARM_ASM_H
#define QUARN_ARM_ASM_H

#include "arm/sysreg.h"

#ifdef __ASSEMBLER__
/* Gives a routine its symbol type, alignment and size, so disassembly and
 * size reports show its extent. */
.macro func name, align=2
    .p2align \align
    .global \name
    .type \name, %function
\name:
.endm

.macro endfunc name
    .size \name, . - \name
.endm

/* Read a system register into reg / write reg to it (also used for the
 * operations, whose operand carries no value). */
.macro ldcopr reg, coproc, opc1, crn, crm, opc2
    mrc \coproc, \opc1, \reg, \crn, \crm, \opc2
.endm
.macro stcopr reg, coproc, opc1, crn, crm, opc2
    mcr \coproc, \opc1, \reg, \crn, \crm, \opc2
.endm
.macro ldcopr_cond cond, reg, coproc, opc1, crn, crm, opc2
    mrc\cond \coproc, \opc1, \reg, \crn, \crm, \opc2
.endm
.macro stcopr_cond cond, reg, coproc, opc1, crn, crm, opc2
    mcr\cond \coproc, \opc1, \reg, \crn, \crm, \opc2
.endm
#endif

#endif
