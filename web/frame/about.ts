/** The product's version and legal notice, as this build carries them (the shell's configuration
 * and the credits file carry the same version). */
export const PRODUCT_VERSION = "1.0.0";
export const PRODUCT_COPYRIGHT = "Copyright © 2026 Dravenholt. All rights reserved.";
export const LEGAL_NOTICE = `${PRODUCT_COPYRIGHT} Calvenmark and Tessivane are trademarks of Dravenholt.`;
