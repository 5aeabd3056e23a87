// Types of the plain script beside this file.

export interface OfferPackage {
  id: string;
  name: string;
  description?: string;
  deliverables?: string;
  hours?: number | null;
  priceCents: number;
}

export interface OfferAddon {
  id: string;
  name: string;
  description?: string;
  priceCents: number;
}

export interface Offer {
  packages: OfferPackage[];
  addons: OfferAddon[];
}

export interface Choice {
  packageId: string | null;
  addonIds: string[];
}

export interface Amounts {
  pkg: OfferPackage | null;
  addons: OfferAddon[];
  subtotal: number;
  tax: number;
  total: number;
  deposit: number;
  balance: number;
}

export interface MoneyTokens {
  package: string;
  package_details: string;
  addons_line: string;
  total: string;
  deposit: string;
  balance: string;
}

export function money(cents: number): string;
export function splitDeposit(totalCents: number, depositPct: number): { deposit: number; balance: number };
export function amounts(offer: Offer | null | undefined, choice: Choice | null | undefined, taxRate: number, depositPct: number): Amounts;
export function tokens(offer: Offer | null | undefined, choice: Choice | null | undefined, taxRate: number, depositPct: number): MoneyTokens;
export function fill(body: string, values: { readonly [word: string]: string } | MoneyTokens): string;
export function sha256Hex(text: string): string;
