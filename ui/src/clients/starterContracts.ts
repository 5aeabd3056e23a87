// The four contracts every studio starts with. Plain first-person English: "I" is the photographer,
// "you" the client. Only the fill-in words of CONTRACT_FILLINS appear between double braces.

const FEES = `## Fees and payment

The fee for this work is **{{total}}**. It includes {{package}}{{addons_line}}.

A non-refundable retainer of **{{deposit}}** is due when you sign. It holds your date for you and no one else. The balance of **{{balance}}** is due by **{{balance_due}}**.

You can pay by card or bank transfer through the payment links on your project page. Sales tax, if any applies, is shown on the invoice. If the balance is late, delivery of the photos may be delayed until it is paid.`;

const CHANGES = `## Changes and cancellation

Plans change. You can move the date once at no charge to an open date within 12 months of the original one, and your retainer carries over to the new date.

If you cancel, I keep the retainer. If you cancel within 7 days of the shoot, the full fee is due.

If I have to cancel, you get a full refund of what you've paid, or, if you'd rather, a replacement photographer you approve.

If something outside both of our control (illness, severe weather, an emergency) gets in the way, we'll try to reschedule first. If we can't, my liability is limited to refunding what you've paid.`;

const LIMITS = `## Limits

If images are lost or damaged for any reason, my liability is limited to refunding the fees for the affected work. I'm not responsible for photographs that couldn't be taken because of venue rules, timing, weather or guests.

## The rest

This is our whole agreement. Any change to it must be in writing, agreed by both of us. It's governed by the laws of the State of {{state}}. If any part of it can't be enforced, the rest still stands. Signing electronically has the same effect as signing on paper.`;

const PARTIES = 'This agreement is between **{{business}}** ("I", "me") and **{{client_name}}**{{client_company_line}} ("you")';

const EVENT = `# Event photography agreement

${PARTIES} for photographs of **{{project}}** on **{{shoot_date}}** at **{{location}}**.

## What I'll do

I'll photograph your event from the schedule and shot list you send me at least 7 days before. Coverage starts at the arrival time we agree on. If you'd like me to stay longer on the day, I'll ask you first, and extra time is billed at my hourly rate.

## What you'll do

You'll make sure I can get into the venue and the areas I need to photograph, and name an on-site contact who can answer questions on the day. For coverage over 6 hours, you'll provide a meal and a short break.

## Delivery

You'll get an online gallery of edited images within 21 days of the event. If your package includes social-ready selects, you'll have those within 48 hours. I don't deliver unedited files or outtakes.

${FEES}

## Using the photos

I keep the copyright in the photographs. You get an unlimited, non-exclusive licence to use them to promote your organisation. Sponsors may use images of their own participation, with credit to me. Reselling the photos, or using them in paid advertising for a third party, needs my written permission. I may use the photos in my portfolio.

${CHANGES}

${LIMITS}
`;

const PORTRAIT = `# Portrait session agreement

${PARTIES} for a portrait session on **{{shoot_date}}** at **{{location}}**.

## The session

The session includes {{package}}. Please arrive on time: if you're late, the session still ends when planned, so late arrival uses session time.

## Delivery

After the session you'll pick your favourites from an online proofing gallery. I'll deliver your edits within 10 business days of your selection. Editing includes colour and tone correction and natural retouching. Body changes and composites are quoted separately.

${FEES}

## Using the photos

You get a personal, non-exclusive licence to use your photos, including on professional profiles and in the press. I keep the copyright. I may use the photos in my portfolio unless you tell me in writing before the session that you'd rather I didn't.

${CHANGES}

${LIMITS}
`;

const COMMERCIAL = `# Commercial photography agreement

${PARTIES} for the photography described below for **{{project}}**, scheduled for **{{shoot_date}}** at **{{location}}**.

## Scope

We'll agree on a shot list before the shoot, and I'll work from it. Extra days, locations, props, stylists, models or permits aren't included unless listed in your package; I'll quote them separately.

## Delivery

You'll get edited images in web and print sizes within 10 business days of the shoot. One round of revisions is included, requested within 14 days of delivery.

${FEES}

## License

Once you've paid in full, you get a non-exclusive licence to use the images for your own business, in any medium, for as long as you own the business. The licence can't be transferred, and the images can't be resold as stock. Exclusivity or a full buyout can be quoted separately. I keep the copyright, and I may use the images in my portfolio once you've published them.

${CHANGES}

${LIMITS}
`;

const RELEASE = `# Model release

I, **{{client_name}}**, give **{{business}}** permission to use photographs and video of me taken on **{{shoot_date}}** at **{{location}}** for **{{project}}**, in any medium, without payment beyond **{{total}}**.

I understand that I have no rights in the images and no right to approve how they're used. **{{business}}** won't use them in a way that is defamatory or that suggests I endorse a product or cause without my agreement.

I confirm I'm 18 or older and have read this release before signing. This release is governed by the laws of the State of {{state}}. Signing electronically has the same effect as signing on paper.
`;

export interface StarterContract {
  id: string;
  name: string;
  genre: string;
  body: string;
}

export const STARTER_CONTRACTS: readonly StarterContract[] = [
  { id: 'builtin-event', name: 'Event photography', genre: 'events', body: EVENT },
  { id: 'builtin-portrait', name: 'Portrait and headshot session', genre: 'portraits', body: PORTRAIT },
  {
    id: 'builtin-commercial',
    name: 'Commercial photography (brands, products, food, spaces)',
    genre: 'brands',
    body: COMMERCIAL,
  },
  { id: 'builtin-release', name: 'Model release', genre: 'fashion', body: RELEASE },
];
