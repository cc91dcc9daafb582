// Substances and substance pairs.
//
// Entry points only for now: each does nothing and answers success (the
// weakness callbacks answer 9, keep), so that start-up and shutdown run
// their full order.
#ifndef KQ_DYNSUBSTANCES_H
#define KQ_DYNSUBSTANCES_H

// Registers the standard substances; 0 or an error.
int kq_Substances_RegisterStandard(void);
// Releases the standard substances; 0 or an error.
int kq_Substances_ReleaseStandard(void);

#endif
